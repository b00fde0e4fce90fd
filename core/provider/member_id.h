#pragma once
// Who is asking: the role of a worktree, the member id it acts under (made once per
// worktree and role, then kept in its git directory so that a restarted session speaks
// with the same voice). Ids are checked and split by split_actor_id and actor_id_parts
// (core/provider/git/event.h); a reviewer's examine checkout is core/paths.h.
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

// The text of <worktree>/.agents/ROLE, trimmed; none when it cannot be read, is not
// UTF-8, is empty, begins with "-" or holds anything but a-z, 0-9, "_" and "-".
std::optional<std::string> read_worktree_role(const std::string& worktree);

// The form of a name inside ids: ASCII letters lowercased, digits kept, every other
// character "_", at most 32 characters, "_" trimmed at both ends, "unknown" when empty.
std::string slug(std::string_view text);

// This computer's node name, trimmed.
std::string machine_name();

// "<slug of machine>-<slug of role>-<8 random base32 characters>".
std::string new_member_id(std::string_view machine, std::string_view role);

// The absolute git directory of the checkout (a linked worktree's own).
Result<std::string, LogError> git_dir(const sys::Git& checkout);

// A member id and whether it could be kept. An id that could not be written serves this
// command only; `unsaved` then says why, and nothing may be recorded under it.
struct MemberId {
  std::string id;
  std::optional<LogError> unsaved;
};

// The id kept in "<git dir>/qmr-actor-<slug of role>", made and written on first use.
// Refuses a kept id whose machine and role pieces are not this computer's and this role's
// (a renamed computer, or a file copied from elsewhere), unless its machine is "unknown".
Result<MemberId, LogError> actor_id_for(const sys::Git& checkout, std::string_view role);
// The same, for a checkout whose git directory is known.
Result<MemberId, LogError> actor_id_in(const std::string& git_dir, std::string_view role);

}  // namespace qmr
