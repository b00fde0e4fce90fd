#pragma once
// Project links: the projects directory holds one symbolic link per project, named by the
// project's short name and pointing at its main checkout. This module finds the main
// checkout of a folder, chooses the link's name (or finds the entry that already reaches
// the repository), refuses folders that must not become projects, and makes the link.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/result.h"
#include "core/sys/git.h"

namespace qmr {

// Where a repository is, or is to be, linked under the projects directory.
struct LinkPlan {
  std::string name;                                // the link's name
  std::filesystem::path repository;                // as the caller passed it; the link's target
  std::filesystem::path projects_dir;              // as the caller passed it
  std::optional<std::filesystem::path> new_link;   // none: an entry reaches the repository
};

// The refusal "no-projects-dir" without its "qmr: ".
std::string_view no_projects_dir_text();
// The refusal "no-projects-dir" as every command gives it.
Refusal no_projects_dir_refusal();

// The path as text for a message: bytes that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& p);

// The path with links, "." and ".." resolved. A path that does not exist is resolved as
// far as its nearest existing ancestor, the rest appended; unchanged when nothing resolves.
std::filesystem::path canonical_path(const std::filesystem::path& p);

// Whether two paths have the same components (nothing resolved).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `p` begins with all components of `prefix` (equality included).
bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix);

// The main checkout of the repository git's folder is in (also from a subfolder or a
// linked worktree); none for a bare repository or when git cannot tell.
std::optional<std::filesystem::path> main_checkout_of(const sys::Git& git);

// Whether a word is one of qmr's own command words: a project of that name could never be
// started as `qmr <name> <role>`, so a link is never given such a name.
bool is_command_word(std::string_view word);

// The link's base name made from a folder name: ASCII letters, digits, "-", "." and "_",
// umlauts spelled out, at most 100 characters, "project" when nothing is left.
std::string link_base_name(const std::filesystem::path& repository);

// The names, sorted, of the entries of the projects directory that reach `target` (a
// canonical path): links or folders whose own canonical path equals it.
std::vector<std::string> links_reaching(const std::filesystem::path& projects_dir,
                                        const std::filesystem::path& target);

// Whether nothing (not even a dangling link) has that name in the projects directory.
bool name_is_free(const std::filesystem::path& projects_dir, std::string_view name);

// Who already has the tmux session a project of that name would get: another entry of the
// projects directory whose name maps to the same session, or (no project) the desktop
// app's terminal view. None when the session would be the name's own.
struct SessionOwner {
  std::string session;
  std::optional<std::string> project;
};
std::optional<SessionOwner> session_owner(const std::filesystem::path& projects_dir,
                                          std::string_view name);

// The plan for linking `repository`, or the refusal "is-home", "contains-projects",
// "no-free-name" or, when the chosen name's tmux session is taken, "session-taken" or
// "session-reserved". `home` is the one `home_folder` finds.
Result<LinkPlan, Refusal> choose_link_name(const std::filesystem::path& repository,
                                           const std::filesystem::path& projects_dir,
                                           const std::optional<std::filesystem::path>& home);

// The home folder: HOME when set and not empty, else USERPROFILE likewise, else none.
std::optional<std::filesystem::path> home_folder(const EnvReader& env);

// Makes the plan's link after checking that the repository can be written to. Answers the
// line to print ("Linked … as `name` in ….\n") when a link was made, none when the
// repository was linked already, or the refusal "not-writable",
// "projects-dir-not-created" or "link-failed".
Result<std::optional<std::string>, Refusal> link_project(const LinkPlan& plan);

// Creates and removes a probe file in the folder; the refusal "not-writable" when it
// cannot be created.
Result<Unit, Refusal> probe_writable(const std::filesystem::path& folder);

}  // namespace qmr
