/*
 * Learns the state of a project's task board by running qmr's own task commands as child processes
 * and reading their JSON. read_queues comes first: it takes the whole board, then one filtered
 * list for each table row whose role is in use, then the branches of tasks that came back.
 * check_movers runs on that result, comparing the board with the remembered states and asking
 * who_moved about tasks that left a held-back state. A failed question leaves its own part empty
 * as an optional or as Mover::Failed and does not stop the others, so callers must tell "none"
 * from "nothing there".
 */
#include "core/supervise/queues.h"

#include <algorithm>
#include <string_view>

namespace qmr {

namespace {

// One `task list` call. Rows with came_back set do not fill a role queue: their tasks are paired
// with a branch in read_queues.
struct QueueQuery {
  std::string_view role;
  std::vector<std::string> filter;
  bool came_back;
};

// The released, unclaimed, unblocked tasks not yet started are a developer's; the in-progress
// ones nobody holds go back to the developer whose branch last offered them; the unclaimed
// ones being checked are a reviewer's; everything ready to publish is a maintainer's.
const std::vector<QueueQuery>& queue_table() {
  static const std::vector<QueueQuery> table = {
      {"developer",
       {"--state", "not-started", "--mark", "released", "--unclaimed", "--unblocked"},
       false},
      {"developer", {"--state", "in-progress", "--unclaimed"}, true},
      {"reviewer", {"--state", "being-checked", "--unclaimed"}, false},
      {"maintainer", {"--state", "ready-to-publish"}, false},
  };
  return table;
}

bool is_held_back(std::string_view state) {
  return state == "paused" || state == "waiting-for-person";
}

// The pointer leads into the given value, so it must not outlive it. A missing key, a value that
// is not a string and a parent that is not an object all give null.
const std::string* text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* found = v.find(key);
  return found != nullptr && found->is_string() ? &found->str : nullptr;
}

// The branch of the task's last offered change; empty when it has none. None when the
// task could not be shown.
std::optional<std::string> last_change_branch(const PassContext& context, const std::string& id) {
  // The two kinds of nothing matter to read_queues: none makes it give up the whole came-back
  // list, while an empty branch keeps the task in it.
  auto shown = run_child(context, {"task", "show", id, "--json"});
  if (!shown) return std::nullopt;
  auto answer = json::parse(*shown);
  if (!answer) return std::nullopt;
  if (!answer->is_object()) return std::string();
  const json::Value* changes = answer->find("changes");
  if (changes == nullptr || !changes->is_array() || changes->items.empty()) return std::string();
  // Only the last change counts. If it has no branch the result is empty, even when an earlier
  // change has one.
  const std::string* branch = text_member(changes->items.back(), "branch");
  return branch ? *branch : std::string();
}

}  // namespace

Result<std::pair<std::string, std::string>, std::string> task_id_and_state(const json::Value& task) {
  const std::string* id = text_member(task, "id");
  if (id == nullptr) return err(std::string("a task without an id"));
  const std::string* state = text_member(task, "state");
  if (state == nullptr) return err(std::string("a task without a state"));
  return std::pair{*id, *state};
}

Result<TaskStates, std::string> read_queue(const PassContext& context,
                                           const std::vector<std::string>& filter) {
  // The filter goes between the command and --json; an empty filter asks for every task.
  std::vector<std::string> words{"task", "list"};
  words.insert(words.end(), filter.begin(), filter.end());
  words.push_back("--json");
  auto listed = run_child(context, words);
  if (!listed) return err(std::move(listed).error());
  auto answer = json::parse(*listed);
  if (!answer) return err(answer.error().text());
  const json::Value* tasks = answer->is_object() ? answer->find("tasks") : nullptr;
  if (tasks == nullptr || !tasks->is_array()) return err(std::string("no tasks in the answer"));
  TaskStates out;
  for (const json::Value& task : tasks->items) {
    auto pair = task_id_and_state(task);
    // One malformed task fails the whole list, since a shortened one would look complete to the
    // caller.
    if (!pair) return err(std::move(pair).error());
    out.push_back(std::move(*pair));
  }
  return out;
}

Queues read_queues(const PassContext& context, const std::set<std::string>& roles) {
  Queues queues;
  if (auto all = read_queue(context, {})) {
    // The map is created before it is filled, so a board without tasks is an empty map and not
    // none.
    queues.board.emplace();
    for (auto& [id, state] : *all) (*queues.board)[id] = state;
  }
  for (const QueueQuery& row : queue_table()) {
    if (row.came_back || !roles.count(std::string(row.role))) continue;
    // The role's entry is made before the question is asked. If the read fails it stays none,
    // which differs from a role that has no entry because it was not asked for.
    auto& entry = queues.role_queues[std::string(row.role)];
    if (auto listed = read_queue(context, row.filter)) {
      entry.emplace();
      for (auto& pair : *listed) entry->push_back(std::move(pair.first));
    }
  }
  if (!roles.count("developer")) {
    // Without developers there is nothing to ask, so the list is known to be empty, not unknown.
    queues.came_back.emplace();
    return queues;
  }
  for (const QueueQuery& row : queue_table()) {
    if (!row.came_back) continue;
    auto listed = read_queue(context, row.filter);
    if (!listed) break;
    std::vector<std::pair<std::string, std::string>> came_back;
    // The list is built aside and stored only when each task's branch could be looked up. If the
    // second of three tasks cannot be shown, came_back stays none.
    bool complete = true;
    for (const auto& pair : *listed) {
      auto branch = last_change_branch(context, pair.first);
      if (!branch) {
        complete = false;
        break;
      }
      came_back.emplace_back(pair.first, std::move(*branch));
    }
    if (complete) queues.came_back = std::move(came_back);
  }
  return queues;
}

void check_movers(const PassContext& context, const Memory& memory, Queues& queues) {
  // Both sides of the comparison are needed: with no board now, or none remembered, no move can be
  // seen.
  if (!queues.board || !memory.states) return;
  for (const auto& [id, remembered] : *memory.states) {
    if (!is_held_back(remembered)) continue;
    auto now = queues.board->find(id);
    // With task 7 remembered as "paused", a board showing "in-progress" leads to a question.
    // "waiting-for-person" does not, as the task is still held back, nor does a task that is gone
    // from the board.
    if (now == queues.board->end() || is_held_back(now->second)) continue;
    queues.moved[id] = who_moved(context, id);
  }
}

// Walks the task's moves from first to last and keeps the kind of mover at each exit from a
// held-back state, so the latest exit decides. For the states paused, in-progress, paused,
// not-started, the second and fourth moves are exits, and the fourth one's "by" gives the answer.
Mover who_moved(const PassContext& context, const std::string& task) {
  auto shown = run_child(context, {"task", "show", task, "--json"});
  if (!shown) return Mover::Failed;
  auto answer = json::parse(*shown);
  if (!answer) return Mover::Failed;
  if (!answer->is_object()) return Mover::CannotTell;
  const json::Value* moves = answer->find("moves");
  if (moves == nullptr || moves->is_null()) return Mover::CannotTell;
  if (!moves->is_array()) return Mover::Failed;
  std::optional<std::string> previous;
  std::optional<std::string> kind;
  for (const json::Value& move : moves->items) {
    const std::string* state = text_member(move, "state");
    // A move without a readable state also counts as an exit when the one before it was held back.
    bool counts = previous && is_held_back(*previous) && !(state && is_held_back(*state));
    if (counts) {
      const json::Value* by = move.is_object() ? move.find("by") : nullptr;
      const std::string* by_kind = by ? text_member(*by, "kind") : nullptr;
      if (by_kind) {
        kind = *by_kind;
      } else {
        // Forgets the kind from an earlier exit; otherwise a person who moved the task once would
        // be credited with a later move by someone unnamed.
        kind.reset();
      }
    }
    if (state) {
      previous = *state;
    } else {
      previous.reset();
    }
  }
  // An unset kind never equals "person", so moves without any exit, or with an unnamed last mover,
  // give NotAPerson.
  return kind == "person" ? Mover::Person : Mover::NotAPerson;
}

}  // namespace qmr
