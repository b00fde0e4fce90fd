#pragma once
// `qmr add`: makes the folder it runs in a project — a git repository when it is none, its
// content as the first commit once a commit author is known, and a link by name under the
// projects directory. A repository that was there before is linked and nothing else.
#include <filesystem>
#include <optional>
#include <string>

#include "core/coded.h"
#include "core/exit_status.h"
#include "core/handlers.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::add {

struct AddOptions {
  std::optional<std::string> author_name;   // trimmed
  std::optional<std::string> author_email;  // present exactly when author_name is
  bool check = false;                       // report facts, change nothing
  bool json = false;
};

struct Added {
  std::string name;  // the link's name (new, or the entry that already reaches the root)
  std::string dir;   // the root, as shown
  bool repository = false;
  bool has_commit = false;
  bool made_repository = false;
  bool first_commit = false;
  bool linked = false;
  bool author_needed = false;
  bool identity_missing = false;
  std::optional<std::string> link_line;  // printed in text form only
  // The --json answer: every member but the link line.
  static constexpr std::string_view kName = "Added";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("dir", record::Need::Required, s.dir);
    f("repository", record::Need::Required, s.repository);
    f("has_commit", record::Need::Required, s.has_commit);
    f("made_repository", record::Need::Required, s.made_repository);
    f("first_commit", record::Need::Required, s.first_commit);
    f("linked", record::Need::Required, s.linked);
    f("author_needed", record::Need::Required, s.author_needed);
    f("identity_missing", record::Need::Default, s.identity_missing);
  }
};

struct AddRefusal {
  Refusal refusal;
  ExitStatus exit = kExitFailed;
};

// The command line after "add": the options, or the usage error's whole line (without its
// line feed). "-h" and "--help" are looked for first, by the caller.
Result<AddOptions, std::string> parse_add_words(const Words& words);

// The usage text of `qmr add`.
std::string_view add_usage_text();

// The engine: `folder` is where the person is, `projects` the projects directory (none
// when it cannot be found).
Result<Added, AddRefusal> add_project(const Context& ctx, const std::filesystem::path& folder,
                                      const std::optional<std::filesystem::path>& projects,
                                      const AddOptions& options);

// The answer as one compact JSON object, keys in their fixed order, no line feed.
std::string added_json(const Added& added);
// The answer for a person: one line for each thing done, possibly none.
std::string added_text(const Added& added);

}  // namespace qmr::add
