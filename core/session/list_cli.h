#pragma once
// `qmr list [repo] [--json] [--size]`: every member of every project, or of one, with its
// window label, folder, branch, size and state — a table for a person, or the members as
// one JSON object (keys sorted) for a program.
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/runner.h"
#include "core/session/member_state.h"

namespace qmr {

// The first word of `du -sh <path>`, whatever its exit status; empty when du cannot run or
// prints nothing.
std::string du_size(const Runner& runner, const std::string& path);

// {"error":"<message>"} on standard output with --json, else "qmr: <message>" on
// standard error.
void print_list_error(bool json, std::string_view message);

// The {"members":[…]} answer, compact, keys sorted.
std::string members_json(const std::vector<Member>& members);

// The state column: the state, "stuck: <reason>[ until <time>]", and the note for a member
// the supervisor restarted once already.
std::string state_column(const Member& member);

// One table line, ending in a line feed.
std::string table_line(const Member& member, std::string_view size, bool asked);

}  // namespace qmr
