/*
 * Turns the fold's working state into the finished board. assemble_board first settles which tasks
 * exist, then filters blockers, requests and offers against them, and then lets judge_verdicts
 * pick the standing verdict of each request. Objections gather along the way and are sorted into
 * fold order at the end, with the unreadable logs after them. The order of steps matters because
 * parts of the state are moved out as it goes. activity, highest_counter, last_folded and rekeyed
 * are not set here.
 */
#include "core/provider/git/board.h"

#include <algorithm>
#include <unordered_set>

#include "core/provider/git/seats.h"

namespace qmr {
namespace {

using Tag = Objection::Tag;

// Decides which verdict on one request stands; every other one is objected to. Of
// several that pass, the last in fold order stands.
void judge_verdicts(const std::string& request_id, const std::vector<VerdictRecord>& verdicts,
                    FoldState& s, Board& board) {
  auto found = board.requests.find(request_id);
  // Requests dropped with their task are already gone from the board, so their verdicts end here
  // too.
  if (found == board.requests.end()) {
    for (const VerdictRecord& v : verdicts) s.object(v.position, Tag::UnknownRequest, request_id);
    return;
  }
  const RequestRecord& request = found->second;
  Position offered_at = 0;
  if (auto it = s.offer_position.find(request_id); it != s.offer_position.end()) {
    offered_at = it->second;
  }
  std::optional<Position> later_integration;
  if (auto it = s.integrations.find(request.task); it != s.integrations.end()) {
    // Takes the first integration after the offer; earlier ones belong to earlier work. With
    // integrations at 4 and 12 and an offer at 7, a verdict at 10 can stand and one at 15 is
    // objected to.
    auto later = std::find_if(it->second.begin(), it->second.end(),
                              [&](Position at) { return at > offered_at; });
    if (later != it->second.end()) later_integration = *later;
  }
  const std::string* offerer = nullptr;
  if (auto it = s.offered_by.find(request_id); it != s.offered_by.end()) offerer = &it->second;

  for (const VerdictRecord& v : verdicts) {
    if (v.task != request.task) {
      s.object(v.position, Tag::WrongTask, request.task);
      continue;
    }
    if (v.commit != request.commit) {
      s.object(v.position, Tag::WrongCommit, request.commit);
      continue;
    }
    // Without a known offerer, neither check against judging one's own change can apply.
    if (offerer) {
      auto [machine, role] = actor_machine_role(v.actor);
      if (role == "person" && machine == actor_machine_role(*offerer).first) {
        s.object(v.position, Tag::PersonSameMachine);
        continue;
      }
      if (seat_key(*offerer) == seat_key(v.actor)) {
        s.object(v.position, Tag::OwnChange);
        continue;
      }
    }
    if (later_integration && *later_integration < v.position) {
      s.object(v.position, Tag::AfterIntegration);
      continue;
    }
    // Overwrites the verdict that passed before it, which is how the last one comes to stand.
    board.standing_verdicts[request_id] =
        StandingVerdict{v.verdict, v.text, v.request, v.actor, v.at, v.sig};
  }
}

}  // namespace

Board assemble_board(FoldState s, const std::vector<LoggedEvent>& events,
                     const std::vector<ReadIndex>& order, std::vector<LogError> unreadable,
                     std::vector<std::string> rewritten) {
  Board board;

  // Tasks that a task-created event really made, at the place of their first creation.
  for (const std::string& id : s.created_order) {
    auto it = s.task_records.find(id);
    if (it == s.task_records.end()) continue;
    TaskRecord record = std::move(it->second);
    // Erasing the record keeps an id listed twice from making a second task, and leaves for the
    // loop below only records that created_order does not name.
    s.task_records.erase(it);
    if (!record.created) continue;
    if (!record.notes.empty()) board.notes_by_task[id] = std::move(record.notes);
    if (!record.changes.empty()) board.changes_by_task[id] = std::move(record.changes);
    if (!record.moves.empty()) board.moves_by_task[id] = std::move(record.moves);
    // A task cannot block itself.
    std::erase(record.blockers, id);
    Task task = std::move(*record.created);
    task.marks = std::move(record.marks);
    task.blocked_by = std::move(record.blockers);
    task.state = record.state.value_or(TaskState::NotStarted);
    board.tasks.push_back(std::move(task));
  }

  // What counted against a task nobody created does not count after all.
  for (auto& [id, record] : s.task_records) {
    for (Position p : record.mentions) s.object(p, Tag::UnknownTask, id);
  }
  s.task_records.clear();

  // Collected once all tasks are in place, because a blocker may have been created after the task
  // it blocks.
  std::unordered_set<std::string> task_ids;
  for (const Task& task : board.tasks) task_ids.insert(task.id);
  for (Task& task : board.tasks) {
    std::erase_if(task.blocked_by, [&](const std::string& b) { return !task_ids.count(b); });
  }

  // Each step relies on the one before: requests lose those without a task, then offers and the
  // offer order lose those without a request.
  std::erase_if(s.requests, [&](const auto& entry) { return !task_ids.count(entry.second.task); });
  std::erase_if(s.offered_by, [&](const auto& entry) { return !s.requests.count(entry.first); });
  for (std::string& id : s.offer_order) {
    if (s.requests.count(id)) board.request_order.push_back(std::move(id));
  }

  for (auto& [task, commits] : s.integrated_commits) {
    auto reopened = s.reopened_at.find(task);
    std::vector<std::string> kept;
    for (auto& [position, commit] : commits) {
      // With a reopening at 9, a commit integrated at 5 is dropped and one at 12 is kept. A task
      // left with no commits gets no entry.
      if (reopened == s.reopened_at.end() || position > reopened->second) {
        kept.push_back(std::move(commit));
      }
    }
    if (!kept.empty()) board.integrated_by_task[task] = std::move(kept);
  }

  // judge_verdicts looks requests up on the board, so they move before it runs; offered_by is
  // copied because it still reads that from the state.
  board.requests = std::move(s.requests);
  board.actors = std::move(s.actors);
  board.offered_by = s.offered_by;

  for (const auto& [request_id, verdicts] : s.verdicts) {
    judge_verdicts(request_id, verdicts, s, board);
  }

  // Objections were raised task by task and request by request. The stable sort restores fold
  // order and keeps those at one position in the order raised.
  std::stable_sort(s.pending_objections.begin(), s.pending_objections.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  board.objections.reserve(s.pending_objections.size() + unreadable.size());
  for (auto& [position, objection] : s.pending_objections) {
    board.objections.push_back(BoardObjection{std::move(objection), whole_event(events[order[position]])});
  }

  for (const LogError& e : unreadable) {
    std::string message = log_error_text(e);
    board.objections.push_back(
        BoardObjection{Objection{Tag::UnreadableLog, message}, std::nullopt});
    board.unreadable_logs.push_back(std::move(message));
  }
  board.rewritten_logs = std::move(rewritten);
  return board;
}

}  // namespace qmr
