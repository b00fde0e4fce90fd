#pragma once
// What a tick learns of a project's task board before it decides anything: every task's
// state, the work waiting for each role that has members, the tasks that came back to a
// developer, and who moved tasks out of "paused" or "waiting-for-person". All of it is
// asked of qmr itself (`task list` / `task show` with --json); what cannot be learnt is
// kept as unknown, never guessed.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/supervise/child.h"
#include "core/supervise/memory.h"

namespace qmr {

// Who took a task out of "paused" or "waiting-for-person".
enum class Mover { Person, NotAPerson, CannotTell, Failed };

struct Queues {
  // Task id → state, for every task; none when the board could not be read.
  std::optional<std::map<std::string, std::string>> board;
  // (task id, branch of its last offered change) of in-progress tasks nobody holds; none
  // when it could not be read; empty when no member is a developer.
  std::optional<std::vector<std::pair<std::string, std::string>>> came_back;
  // Role → its waiting task ids in the answer's order; only roles some member has; none
  // for a queue that could not be read.
  std::map<std::string, std::optional<std::vector<std::string>>> role_queues;
  // Filled by check_movers.
  std::map<std::string, Mover> moved;
};

using TaskStates = std::vector<std::pair<std::string, std::string>>;

// One task object of a `task list --json` answer → (id, state).
Result<std::pair<std::string, std::string>, std::string> task_id_and_state(const json::Value& task);

// `task list <filter words> --json` → (id, state) in the answer's order.
Result<TaskStates, std::string> read_queue(const PassContext& context,
                                           const std::vector<std::string>& filter);

// The board, the queues of the given roles and what came back to developers.
Queues read_queues(const PassContext& context, const std::set<std::string>& roles);

// Asks who moved each task that the memory remembers as "paused" or "waiting-for-person"
// and that the board now shows in another state.
void check_movers(const PassContext& context, const Memory& memory, Queues& queues);

// One task's mover, from its `task show --json` moves.
Mover who_moved(const PassContext& context, const std::string& task);

}  // namespace qmr
