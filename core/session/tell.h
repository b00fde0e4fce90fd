#pragma once
// Acting on members that exist: finding one from what a person calls it (its folder or
// its window label), whether its window is open, every running member across projects,
// and the small commands `tell`, `role` and `attach`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/sys/runner.h"

namespace qmr {

namespace sys {
class GitAt;
}

// A member word (a folder of .worktrees or a window label) is one path component: not
// empty, no "/", not "." or "..", not beginning with "-". The refusal (code "refused").
std::optional<Refusal> check_member_word(std::string_view member);

// The member's worktree folder name in the project, found by folder name (which wins) or
// by label (and branch, to tell several apart, from `gits`). None after printing
// "no-such-worktree" or "worktree-ambiguous".
std::optional<std::string> find_member_worktree(const sys::GitAt& gits, const std::string& projects_dir,
                                                std::string_view repo, std::string_view reference,
                                                std::string_view command);

// Whether the project's session has a window of exactly that name (one whose program has
// ended counts too).
bool window_is_open(const Runner& runner, std::string_view repo, std::string_view window);

struct RunningMember {
  std::string project;
  std::string worktree;
  std::string role;
  std::string label;
  std::string branch;
};

// Every member of every project whose window is open: projects in name order, members in
// folder order. `runner` asks tmux; `gits` hands out each member's git.
std::vector<RunningMember> running_sessions(const Runner& runner, const sys::GitAt& gits,
                                            const std::string& projects_dir);

}  // namespace qmr
