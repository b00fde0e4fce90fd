/*
 * Maps a role key to a label and to a rank, and orders agents by status first and that rank
 * second. role_rank feeds the sort key built in agent_before, which sort_agents hands to the
 * stable sort, so the ordering rule lives in one place. role_label supplies the text that
 * member_roles pairs with each known key.
 */
#include "app/core/members/role_keys.h"

#include <algorithm>
#include <tuple>

#include "app/core/texts/i18n.h"
#include "core/text.h"

namespace qmr::app {

std::string role_label(bool german, std::string_view role_key) {
  if (role_key == "developer") return "Developer";
  if (role_key == "reviewer") return "Reviewer";
  if (role_key == "maintainer") return "Maintainer";
  if (role_key.empty()) return app_text(german, "member-unknown-role");
  // Splitting after decoding keeps a first character of several bytes whole.
  std::u32string chars = text::decode(role_key);
  std::string label = text::to_upper(text::encode(std::u32string_view(chars).substr(0, 1)));
  label += text::encode(std::u32string_view(chars).substr(1));
  return label;
}

int role_rank(const std::optional<std::string>& role_key) {
  if (!role_key) return 3;
  if (*role_key == "developer") return 0;
  if (*role_key == "reviewer") return 1;
  if (*role_key == "maintainer") return 2;
  return 3;
}

bool agent_before(const AgentSnapshot& a, const AgentSnapshot& b) {
  auto key = [](const AgentSnapshot& s) {
    int rank = role_rank(s.role_key);
    // Only the other roles are told apart by their key; none sorts as the empty text.
    std::string_view other = rank == 3 && s.role_key ? std::string_view(*s.role_key) : std::string_view();
    // false sorts before true, so NeedsYou leads: a maintainer who needs the person gives (false,
    // 2) and precedes a developer with another status, (true, 0).
    return std::make_tuple(s.status != AgentStatus::NeedsYou, rank, other);
  };
  return key(a) < key(b);
}

void sort_agents(std::vector<AgentSnapshot>& agents) {
  std::stable_sort(agents.begin(), agents.end(), agent_before);
}

std::vector<RoleChoice> member_roles() {
  std::vector<RoleChoice> roles;
  // The known roles are named alike in both languages.
  for (const char* key : {"developer", "reviewer", "maintainer"}) roles.push_back({key, role_label(false, key)});
  return roles;
}

}  // namespace qmr::app
