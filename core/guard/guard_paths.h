#pragma once
// Where a guarded call runs (the member's worktree, role, trunk, branch and a reviewer's
// examine checkout), path normalisation, and the rules for the file tools Read, Edit,
// Write and NotebookEdit, with the refusal texts the shell rules share.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/paths.h"

namespace qmr {
struct Context;
}  // namespace qmr

namespace qmr::guard {

// Ends the refusals that a person has to settle: the member notes it on its task and
// sets the task to waiting-for-person.
inline constexpr std::string_view kRefusalTail = "ask a person (note + waiting-for-person)";

// A name read from the disk only when a rule first asks for it: most calls are judged
// without the trunk or the branch, and reading them costs system calls on every call.
class LazyName {
 public:
  using Value = std::optional<std::string>;
  LazyName() = default;
  LazyName(Value value) : value_(std::move(value)) {}
  LazyName(std::string value) : value_(std::move(value)) {}
  LazyName(const char* value) : value_(std::string(value)) {}
  static LazyName deferred(std::function<Value()> load) {
    LazyName name;
    name.load_ = std::move(load);
    return name;
  }

  const Value& get() const {
    if (load_) {
      value_ = load_();
      load_ = nullptr;
    }
    return value_;
  }
  operator const Value&() const { return get(); }
  explicit operator bool() const { return get().has_value(); }
  const std::string& operator*() const { return *get(); }
  void reset() {
    load_ = nullptr;
    value_.reset();
  }
  friend bool operator==(const LazyName& a, const Value& b) { return a.get() == b; }
  friend bool operator==(const LazyName& a, std::nullopt_t) { return !a.get(); }
  friend bool operator==(const LazyName& a, const char* b) { return a.get() == b; }

 private:
  mutable std::function<Value()> load_;
  mutable Value value_;
};

struct GuardContext {
  std::string root;  // the member's worktree root
  std::string role;  // .agents/ROLE, trimmed; never empty
  LazyName trunk;                      // Bash calls in <project>/.worktrees/<name> only
  std::optional<std::string> examine;  // a reviewer's <project>/.worktrees/<name>.examine
  LazyName branch;                     // checked out in the worktree; none when detached
  // Bash calls: the git folder every worktree of the project shares (its hooks and
  // configuration run for the person too), normalised.
  std::optional<std::string> git_common;
  // HOME as the process has it; empty when unset. The rules on the home folder read it.
  std::string home_dir;
};

// A path component with ASCII letters lowercased (ill-formed UTF-8 replaced).
std::string component_lower(std::string_view component);
// The first component of a relative path, lowercased as above; none when it is empty.
std::optional<std::string> next_component_lower(std::string_view rest);

// Where a call runs.
struct NotAMember {};
struct NoRole {
  std::string refusal;
};
using Placement = std::variant<NotAMember, NoRole, GuardContext>;

// From `start` (CLAUDE_PROJECT_DIR when set, else the request's cwd) upward. The trunk
// is looked up (which may ask the project's git, as `ctx` hands it out) only when `bash`
// is set.
Placement guard_role_and_worktree(const Context& ctx, std::string_view start, bool bash);

// The rule for one file-tool call; none when it may run.
std::optional<std::string> check_file_tool(std::string_view tool, std::string_view file_path,
                                           std::string_view cwd, const GuardContext& context,
                                           std::span<const std::string> extra_readable);

// For the shell rules.
bool ci_definition_named(std::string_view word);
bool names_examine_git(std::string_view word, std::string_view examine,
                       const std::optional<std::string>& cwd);
std::optional<std::string> examine_git_word(std::span<const std::string> words,
                                            std::string_view examine,
                                            const std::optional<std::string>& cwd);

// A word (or the value after its "=") that names the shared git folder's hooks/ or its
// config, through "..", links, "~", $HOME (`home_dir`) or a `git rev-parse` substitution.
std::optional<std::string> shared_git_word(std::span<const std::string> words,
                                           std::string_view git_common,
                                           const std::optional<std::string>& cwd,
                                           std::string_view home_dir);

// Refusal texts; `p` is the word or path as given, `root` the normalised worktree root.
std::string no_role_refusal(std::string_view dir);
std::string outside_worktree_refusal(std::string_view p, std::string_view root);
std::string reviewer_write_refusal(std::string_view p);
std::string examine_git_refusal(std::string_view p);
std::string settings_write_refusal(std::string_view p);
std::string ci_definition_refusal(std::string_view p);
std::string shared_git_refusal(std::string_view p);

}  // namespace qmr::guard
