#pragma once
// A member's role as the person sees it: its label, and the order in which a project's
// members are listed (those that need the person first, then by role).
#include <string>
#include <string_view>
#include <vector>

#include "app/core/projects/snapshot.h"

namespace qmr::app {

// "Developer", "Reviewer", "Maintainer"; "Unknown role" (German "Unbekannte Rolle") for an
// empty key, when `german`; any other key with its first character upper-cased.
std::string role_label(bool german, std::string_view role_key);

// developer 0, reviewer 1, maintainer 2, anything else (or none) 3; compared exactly.
int role_rank(const std::optional<std::string>& role_key);

// Whether `a` is listed before `b`.
bool agent_before(const AgentSnapshot& a, const AgentSnapshot& b);

// A stable sort by the agent order.
void sort_agents(std::vector<AgentSnapshot>& agents);

// The three member roles in their order, each with its label.
std::vector<RoleChoice> member_roles();

}  // namespace qmr::app
