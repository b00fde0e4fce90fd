#pragma once
// The isolated environment every test that runs processes uses: a fresh temporary folder
// that stands in for the home folder, the XDG folders, the projects and state folders,
// the tools file, TMPDIR and the private tmux socket folder; identity and session
// variables removed. Nothing a test runs can reach the real home, keychain or tmux.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/runner.h"

namespace qmr::testing {

struct RunResult {
  std::string out;  // whole standard output (bytes)
  std::string err;  // whole standard error
  int code = -1;
};

class Isolated {
 public:
  Isolated();
  ~Isolated();  // removes the folder (and kills a private tmux server if one was started)
  Isolated(const Isolated&) = delete;
  Isolated& operator=(const Isolated&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // The environment changes that isolate a child (set and removed variables), plus PATH
  // with the fake-bin folder first.
  EnvChanges env() const;
  // A folder put first on PATH for fakes: fake_bin()/gh etc.
  std::string fake_bin() const { return root_ + "/bin"; }

  // Runs a program in the isolated environment; `extra` pairs come last and win.
  RunResult run(const std::vector<std::string>& argv, const std::optional<std::string>& cwd = {},
                const std::optional<std::string>& input = {}, const EnvChanges& extra = {}) const;
  // Runs the built qmr.
  RunResult qmr(const std::vector<std::string>& args, const std::optional<std::string>& cwd = {},
                const std::optional<std::string>& input = {}, const EnvChanges& extra = {}) const;

 private:
  std::string root_;
};

// Path of the built qmr executable.
std::string qmr_binary();

// Small file helpers for fixtures.
void write_file(const std::string& path, std::string_view content, int mode = 0644);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
// Makes and answers a folder under `base` whose path is `length` bytes long (nested, each
// name short enough): a file name past it no longer fits the system's path limit.
std::string make_deep_dirs(const std::string& base, std::size_t length);

}  // namespace qmr::testing
