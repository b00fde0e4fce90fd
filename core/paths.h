#pragma once
// Paths as the guard and the task commands both read them: joined, normalised through
// links, compared component-wise; and where a reviewer's examine checkout stands, the
// folder "<name>.examine" beside the reviewer's own worktree "<name>" in a project's
// ".worktrees" folder. Below both, so that neither reaches into the other for them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

// The components of a path, empty ones (from "//" or a leading or trailing "/") left out.
std::vector<std::string_view> split_components(std::string_view path);
// The components once "." and ".." are resolved lexically (".." at the top is dropped).
std::vector<std::string_view> lexical_components(std::string_view path);
// The first `count` components joined by "/", after a "/" when `absolute`.
std::string join_components(bool absolute, const std::vector<std::string_view>& parts,
                            std::size_t count);

// The path joined to `dir` unless it is absolute.
std::string join_path(std::string_view dir, std::string_view path);

// "." and ".." resolved lexically, then the symbolic links of the longest leading part
// that exists resolved, the rest appended. Never fails: when nothing resolves, the
// lexical form.
std::string normalize_path(std::string_view path);
// Whether normalize_path gives the two paths the same answer.
bool same_real_path(const std::string& a, const std::string& b);

// Component-wise: `base`'s components are the path's first ones (a path is within
// itself; /a/wt2 is not within /a/wt). Both are compared as given.
bool path_within(std::string_view path, std::string_view base);

// The text after the last "/" (the whole path when it has none).
std::string_view last_component(std::string_view p);
// The text before the last "/" ("/" for a path in the root, empty when it has none).
std::string parent_of(std::string_view p);

// The worktree that owns `path` as its examine checkout: for ".../.worktrees/<name>.examine"
// the sibling ".../.worktrees/<name>", when that has a regular file .agents/ROLE.
std::optional<std::string> examine_checkout_owner(std::string_view path);

// "<project>/.worktrees/<member>.examine", made absolute and normalised. The folder
// need not exist.
std::string examine_dir(std::string_view project, std::string_view member);

}  // namespace qmr
