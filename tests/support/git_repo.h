#pragma once
// A real git repository in an isolated temporary folder, with plumbing helpers for
// building exactly the objects and refs a test needs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr::testing {

class GitRepo {
 public:
  // `git init` in <isolated root>/<name>; a bare repository when asked.
  explicit GitRepo(std::string name = "repo", bool bare = false);

  const Isolated& isolated() const { return iso_; }
  // Runs real programs in the isolated environment.
  const Runner& runner() const { return runner_; }
  const std::string& dir() const { return dir_; }

  // Runs git in the repository; a failure fails the test (and answers the empty text).
  std::string git(const std::vector<std::string>& args,
                  const std::optional<std::string>& input = std::nullopt) const;
  // The same, trimmed of the final line feed.
  std::string git_line(const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt) const;

  std::string blob(std::string_view content) const;
  // Entries as (mode, type, object, name).
  struct Entry {
    std::string mode = "100644";
    std::string type = "blob";
    std::string object;
    std::string name;
  };
  std::string tree(const std::vector<Entry>& entries) const;
  // A tree of blob files, made from (name, content) pairs.
  std::string files(const std::vector<std::pair<std::string, std::string>>& files) const;
  std::string commit(const std::string& tree, const std::vector<std::string>& parents = {},
                     const std::string& message = "test") const;
  void set_ref(const std::string& ref, const std::string& object) const;
  void delete_ref(const std::string& ref) const;

 private:
  Isolated iso_;
  EnvRunner runner_;
  std::string dir_;
};

}  // namespace qmr::testing
