#pragma once
// Making a folder a repository and its first commit. A repository that `qmr add` made is
// marked in its own config ("quillmere.made") and listed in "added-repositories.json" in
// the state directory, so that a later run may still make its first commit; a copy of the
// repository, or one made again at the same place, does not match the record.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/add/first_commit_checks.h"
#include "core/coded.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/git.h"

namespace qmr::add {

inline constexpr std::string_view kMadeListName = "added-repositories.json";

// One repository this command made.
struct Made {
  std::string path;     // canonical path of the repository's folder
  std::string git_dir;  // "<device>:<inode>" of its .git folder
  friend bool operator==(const Made&, const Made&) = default;
  static constexpr std::string_view kName = "Made";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("path", record::Need::Required, s.path);
    f("git_dir", record::Need::Required, s.git_dir);
  }
};

// The record the root would have; none when it has no .git folder.
std::optional<Made> made_record_of(const std::filesystem::path& root);

// The list in the state directory; a missing file is an empty list. The error says what
// was wrong (a parse error names its line and column).
Result<std::vector<Made>, std::string> read_made_list(const std::filesystem::path& state_dir);
Result<std::vector<Made>, std::string> parse_made_list(std::string_view text);
// The list as stored: indented by two spaces, no line feed at the end.
std::string write_made_list(const std::vector<Made>& list);

// git init with the branch "main" in the repository's folder (the root), the ignore rules,
// the record and the marker. Answers the refusal "repository-not-made"; a failure while
// recording removes the repository.
Result<Unit, Refusal> make_repository(const sys::Git& repo,
                                      const std::filesystem::path& state_dir);

// Whether a commit author is known, from QMR_AUTHOR_*, git's four identity variables or
// git's configuration of the root (the last line per key decides, as in git).
bool find_author(const sys::Git& repo, const EnvReader& env);

// Keeps the author in the repository's own config; the refusal "author-not-saved".
Result<Unit, Refusal> save_author(const sys::Git& repo, const std::string& name,
                                  const std::string& email);

// Stages the folder, makes sure it holds only what was checked, and commits it as "Start
// with quillmere" with hooks, signing and the file-system monitor off. `start` is when the
// add began; an index lock more than ten minutes older than it is taken as left over.
Result<Unit, Refusal> make_first_commit(const sys::Git& repo, const CheckedList& checked,
                                        const timespec& start);

}  // namespace qmr::add
