#pragma once
// A member's worktree and its `.agents` folder: making or reusing the worktree, keeping
// the member's folders out of git, the member's ROLE, context.md and started files, and
// what the start does last (attach, or say how to).
#include <optional>
#include <string>
#include <string_view>

#include "core/coded.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

// The message for a path holding "\", "*", "?" or "[" (the agent tool's path rules read
// them as a pattern), or none.
std::optional<std::string> check_no_glob(std::string_view path);

// `git worktree add <path> -b <name>` in the project, then without -b (an existing branch
// of that name); true when either made the worktree.
bool add_worktree(const sys::Git& project, const std::string& worktree, const std::string& name);

// Reuses a worktree (a folder holding .git), refuses an ordinary folder in the way
// ("folder-in-the-way"), else makes one ("worktree-not-created").
Result<Unit, Refusal> prepare_worktree(const sys::Git& project, const std::string& worktree,
                                       const std::string& name);

// Adds the pattern to the repository's info/exclude unless a line already equals it.
// Best effort: nothing is reported.
void exclude_in_git(const sys::Git& folder, std::string_view pattern);

// <worktree>/.agents
std::string agents_dir(const std::string& worktree);

// .agents/context.md: the _base text, two line breaks, the role's text. Emptied first, so
// a failed assembly never leaves an earlier member's instructions. The reason on failure.
std::optional<std::string> write_context_md(const std::optional<std::string>& roles_folder,
                                            const std::string& worktree, std::string_view role);

// .agents/started, empty; its time is the start's. Best effort.
void touch_started(const std::string& worktree);

// Attaches this terminal to the session when standard input and output are terminals
// (the process becomes tmux), else prints how to attach.
void attach_or_hint(std::string_view session, std::string_view repo);

// Becomes `tmux attach -t <session target>`; ends the process with 126 when tmux cannot
// be run.
[[noreturn]] void attach_to_session(std::string_view repo);

}  // namespace qmr
