#pragma once
// What an offered change touches, and a reviewer's examine checkout: the folder
// "<name>.examine" beside the reviewer's own worktree "<name>" in a project's ".worktrees"
// folder. A change to the project's rules (instruction files, the agent tool's settings,
// CI definitions, links and submodules) goes into the trunk only from a person, so the
// examination trusts nothing it cannot check and says so instead of guessing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"
#include "core/task/provider.h"

namespace qmr {

struct CheckoutContext;

struct ExaminedFile {
  std::string path;  // relative to the repository's top, as git prints it
  std::optional<uint64_t> added;    // absent when git counts no lines (a non-text file)
  std::optional<uint64_t> removed;
  bool rules = false;
  friend bool operator==(const ExaminedFile&, const ExaminedFile&) = default;
};

struct Examination {
  std::string commit;  // the change's full id
  std::string base;    // the trunk's full id
  std::vector<ExaminedFile> files;     // by path, each once
  std::optional<std::string> request;  // the request that offered the commit, when found
  friend bool operator==(const Examination&, const Examination&) = default;
};

// The trunk a change is measured against. `Provider`: the provider's (origin's, when the
// project has one), which is what integration checks. `Furthest`: the local trunk instead
// when it holds the provider's and more, so that what the person committed there and has
// not pushed yet is not shown as part of a member's change.
enum class TrunkBase { Provider, Furthest };

// The files the change at `commit` touches against the trunk, from their common ancestor,
// with every file any of its commits touched (a file changed and restored included).
// Works in the command's own checkout; refuses with "task-rules-cannot-tell" whenever it
// cannot tell.
TaskResult<Examination> examine_change(const CheckoutContext& context, TaskProvider& provider,
                                       const std::string& task, const std::string& commit,
                                       TrunkBase against = TrunkBase::Provider);

// `git --no-replace-objects -C <checkout> <command split at spaces> <extra…>`: standard
// output, or why not in the port's words.
Result<std::string, std::string> examination_git(const CheckoutContext& context,
                                                 std::string_view command,
                                                 const std::vector<std::string>& extra = {});

// The full id of the commit the text names in the checkout, or none.
std::optional<std::string> resolve_in_checkout(const CheckoutContext& context,
                                               std::string_view commit);

// An instruction file, a file in a folder named ".claude", or a CI definition (letter
// case aside).
bool is_rules_path(std::string_view path);

// The coded "task-rules-cannot-tell" refusal for the task with the reason.
TaskError rules_cannot_tell(std::string_view task, const std::optional<std::string>& request,
                            std::string_view reason);

// The text with backslashes doubled and control and invisible formatting characters shown
// as escapes (tab and line feed stay), so that nothing in it can hide from a reader.
std::string escape_for_display(std::string_view text);

}  // namespace qmr
