#pragma once
// The texts a member is started with: `_base`, which every member gets, and its own
// role's, from a roles folder (one Markdown file per role) or, without one, built in.
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace qmr {

// A role that has no text where it was looked for.
struct RoleNotFound {
  std::string role;
  std::optional<std::string> folder;  // none: the texts built into qmr
  // "no role file for '<role>' — see <folder or the roles built into qmr>"
  std::string text() const;
};

// QMR_ROLES_DIR when set and not empty (whether it exists is not asked); else the folder
// "roles" two levels above the program's real path when that is a folder; else none.
std::optional<std::string> roles_dir(const Environment& env);

// The role's text with line ends LF only. With a folder: <role>.md (not empty), followed
// directly by reviewer.reviewing.md or developer.working.md for those two roles when that
// file can be read. Without a folder: the built-in texts none, _base, reviewer,
// developer and maintainer.
Result<std::string, RoleNotFound> role_text(const std::optional<std::string>& folder,
                                            std::string_view role);

// The built-in text of a role, none for a role without one. Prepared once per process.
std::optional<std::string_view> builtin_role_text(std::string_view role);

}  // namespace qmr
