#pragma once
// A reviewer's examine checkout: the folder "<name>.examine" beside the reviewer's own
// worktree "<name>" in a project's ".worktrees" folder.
#include <optional>
#include <string>
#include <string_view>

namespace qmr {

// The worktree that owns `path` as its examine checkout: for ".../.worktrees/<name>.examine"
// the sibling ".../.worktrees/<name>", when that has a regular file .agents/ROLE.
std::optional<std::string> examine_checkout_owner(std::string_view path);

// "<project>/.worktrees/<member>.examine", made absolute and normalised. The folder
// need not exist.
std::string examine_dir(std::string_view project, std::string_view member);

}  // namespace qmr
