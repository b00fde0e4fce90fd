#include "core/claims.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace qmr {

bool task_matches_filter(const ListFilter& filter, const Task& task,
                         std::string_view activity_at) {
  auto has = [](const auto& list, const auto& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  if (!filter.states.empty() && !has(filter.states, task.state)) return false;
  if (filter.unclaimed && task.assignee) return false;
  for (Marking m : filter.marks) {
    if (!has(task.marks, m)) return false;
  }
  if (filter.blocked && *filter.blocked == task.blocked_by.empty()) return false;
  // Roles are not compared: a member id names one seat already.
  if (filter.mine && (!task.assignee || task.assignee->id != filter.mine->id)) return false;
  if (filter.since && activity_at < std::string_view(*filter.since)) return false;
  if (filter.text) {
    std::string wanted = text::to_lower(*filter.text);
    if (text::to_lower(task.title).find(wanted) == std::string::npos &&
        text::to_lower(task.description).find(wanted) == std::string::npos)
      return false;
  }
  return true;
}

}  // namespace qmr
