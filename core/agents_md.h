#pragma once
// The one reader of AGENTS.md key lines, and the trunk branch they (or git) name.
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/git.h"

namespace qmr {

// The first line of `folder`/AGENTS.md that begins with `key` (case matters, no white
// space before it), whole and with the key; none when there is no such line or the file
// is missing or unreadable. Lines end at a line feed; a carriage return ending a line is
// removed; each line is decoded as UTF-8 with ill-formed sequences replaced.
std::optional<std::string> read_agents_md(const std::string& folder, std::string_view key);

// The branch finished work goes onto: the `trunk:` line of AGENTS.md (up to a "#"
// comment, trimmed) in git's folder, else origin's default branch, else the branch checked
// out there.
// The name is returned as written; a caller that hands it to git checks it first
// (valid_branch_name in core/git.h).
std::optional<std::string> trunk_name(const sys::Git& git);

}  // namespace qmr
