#include "core/provider/git/fold_pass.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/provider/git/fold_kinds.h"
#include "core/provider/git/seats.h"
#include "core/text.h"

namespace qmr {
namespace {

using Tag = Objection::Tag;

// An event written by the actor whose log holds it.
bool in_own_log(const LoggedEvent& e) { return e.log_actor() && *e.log_actor() == e.actor(); }

// Change offers that share a request id: one actor offering twice keeps its first, two or
// more actors using one id lose every offer under it.
std::unordered_map<ReadIndex, Objection> shared_offer_names(
    const std::vector<LoggedEvent>& events) {
  std::unordered_map<std::string, std::vector<ReadIndex>> by_id;
  std::vector<const std::string*> ids;  // first-seen order, so that results do not hang on hashing
  for (ReadIndex r = 0; r < events.size(); ++r) {
    const LoggedEvent& e = events[r];
    if (e.kind() != EventKind::Id::ChangeSubmitted || !in_own_log(e)) continue;
    auto [it, fresh] = by_id.try_emplace(std::string(e.id()));
    if (fresh) ids.push_back(&it->first);
    it->second.push_back(r);
  }
  std::unordered_map<ReadIndex, Objection> objections;
  for (const std::string* id : ids) {
    const std::vector<ReadIndex>& filed = by_id[*id];
    if (filed.size() < 2) continue;
    std::set<std::string> actors;
    for (ReadIndex r : filed) actors.insert(std::string(events[r].actor()));
    if (actors.size() > 1) {
      std::string joined;
      for (const std::string& a : actors) joined += (joined.empty() ? "" : ", ") + a;
      for (ReadIndex r : filed) objections[r] = Objection{Tag::SharedOfferName, joined};
    } else {
      for (std::size_t i = 1; i < filed.size(); ++i)
        objections[filed[i]] = Objection{Tag::OfferedTwice, {}};
    }
  }
  return objections;
}

// The walk: each event in `order` checked against its log, then folded by its kind at its
// position.
void walk(const std::vector<LoggedEvent>& events, const std::vector<ReadIndex>& order,
          FoldState& state) {
  for (Position p = 0; p < order.size(); ++p) {
    ReadIndex r = order[p];
    const LoggedEvent& e = events[r];
    if (!e.log_actor()) {
      state.object(p, Tag::NotALog, e.log_ref());
      continue;
    }
    if (e.actor() != *e.log_actor()) {
      state.object(p, Tag::ForeignLog, *e.log_actor());
      continue;
    }
    // Rekeys are rare: most reads need no lookup, and no copy of the actor id for one.
    if (auto k = state.rekeyed.empty() ? state.rekeyed.end() : state.rekeyed.find(std::string(e.actor()));
        k != state.rekeyed.end() && r > k->second) {
      state.object(p, Tag::AfterRekey);
      continue;
    }
    fold_event_kind(e, p, r, state);
  }
}

}  // namespace

FoldKey fold_key(const LoggedEvent& e) {
  return FoldKey{e.counter(), std::string(e.at()), std::string(e.actor()), std::string(e.id())};
}

bool event_order(const std::vector<LoggedEvent>& events, ReadIndex a, ReadIndex b) {
  if (a >= events.size() || b >= events.size()) std::abort();
  const LoggedEvent& x = events[a];
  const LoggedEvent& y = events[b];
  if (x.counter() != y.counter()) return x.counter() < y.counter();
  if (x.at() != y.at()) return x.at() < y.at();
  if (x.actor() != y.actor()) return x.actor() < y.actor();
  return x.id() < y.id();
}

ActorTable build_actor_table(const std::vector<LoggedEvent>& events) {
  ActorTable table;
  std::unordered_map<std::string, std::string> seats;  // seat -> the actor that took it first
  for (ReadIndex r = 0; r < events.size(); ++r) {
    const LoggedEvent& logged = events[r];
    if (logged.kind() != EventKind::Id::Actor || !in_own_log(logged)) continue;
    std::string actor(logged.actor());
    if (table.rekeyed.count(actor)) continue;
    std::optional<std::string_view> key = body_text(logged, "public_key");
    if (!key) continue;
    if (auto known = table.actors.find(actor); known != table.actors.end()) {
      if (known->second.public_key != *key) table.rekeyed[actor] = r;
      continue;
    }
    auto [seat, fresh] = seats.try_emplace(seat_key(actor), actor);
    if (!fresh) table.second_names[actor] = SecondName{r, seat->second};

    auto [machine, role] = actor_machine_role(actor);
    std::optional<std::string_view> announced_machine = body_text(logged, "machine");
    std::optional<std::string_view> announced_role = body_text(logged, "role");
    table.actors[actor] = ActorEntry{std::string(*key),
                                       announced_machine ? std::string(*announced_machine) : machine,
                                       announced_role ? std::string(*announced_role) : role};
  }
  return table;
}

Board fold_events(const LogsRead& logs) {
  const std::vector<LoggedEvent>& events = logs.events;
  FoldState state;
  ActorTable table = build_actor_table(events);
  state.actors = std::move(table.actors);
  state.rekeyed = std::move(table.rekeyed);
  state.second_names = std::move(table.second_names);
  state.offer_objections = shared_offer_names(events);

  std::vector<ReadIndex> order(events.size());
  std::iota(order.begin(), order.end(), ReadIndex{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](ReadIndex a, ReadIndex b) { return event_order(events, a, b); });

  walk(events, order, state);

  std::vector<std::string> rekeyed;
  for (const auto& [actor, at] : state.rekeyed) rekeyed.push_back(actor);
  std::sort(rekeyed.begin(), rekeyed.end());
  Board board = assemble_board(std::move(state), events, order, logs.unreadable, logs.replaced);
  if (!order.empty()) board.last_folded = fold_key(events[order.back()]);
  board.rekeyed = std::move(rekeyed);
  return board;
}

std::optional<Board> fold_onto(Board board, const std::vector<LoggedEvent>& gained) {
  if (gained.empty() || !board.unreadable_logs.empty() || !board.rewritten_logs.empty())
    return std::nullopt;
  std::vector<ReadIndex> order(gained.size());
  std::iota(order.begin(), order.end(), ReadIndex{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](ReadIndex a, ReadIndex b) { return event_order(gained, a, b); });
  // Strictly after the last folded event: at a tie the read order, which this board no
  // longer knows, would decide.
  auto key = [](const FoldKey& k) { return std::tie(k.counter, k.at, k.actor, k.id); };
  if (board.last_folded && !(key(*board.last_folded) < key(fold_key(gained[order.front()]))))
    return std::nullopt;
  // These kinds only add to one task; the others reach back (a creation brings back what
  // named the task before it, an offer or an announcement can turn earlier ones aside, a
  // verdict is judged against everything). What a rekeyed actor wrote is left to the
  // whole fold as well.
  for (const LoggedEvent& e : gained) {
    switch (e.kind()) {
      case EventKind::Id::NoteAdded:
      case EventKind::Id::TaskState:
      case EventKind::Id::TaskMarked:
      case EventKind::Id::TaskBlocked:
      case EventKind::Id::ChangeRecorded:
      case EventKind::Id::TaskIntegrated:
        break;
      default:
        return std::nullopt;
    }
    if (std::binary_search(board.rekeyed.begin(), board.rekeyed.end(), e.actor()))
      return std::nullopt;
  }

  // The walk over the gained events alone, from the records of the tasks they name as the
  // board holds them. Their positions count from 0; every one is after the board's.
  std::unordered_map<std::string, std::size_t> on_board;
  for (std::size_t i = 0; i < board.tasks.size(); ++i) on_board.emplace(board.tasks[i].id, i);
  FoldState state;
  for (const LoggedEvent& e : gained) {
    std::optional<std::string_view> named = e.task();
    if (!named || text::is_blank(*named)) continue;
    std::string task(text::trim(*named));
    auto found = on_board.find(task);
    if (found == on_board.end() || state.task_records.count(task)) continue;
    const Task& t = board.tasks[found->second];
    TaskRecord& record = state.task_records[task];
    record.state = t.state;
    record.marks = t.marks;
    // The blockers the board dropped name no task and stay dropped, as no task is created
    // here: dropping them before or after the walk comes to the same.
    record.blockers = t.blocked_by;
  }
  walk(gained, order, state);

  // What the assembly makes of the walk, for these tasks.
  for (auto& [id, record] : state.task_records) {
    auto found = on_board.find(id);
    if (found == on_board.end()) {
      for (Position p : record.mentions) state.object(p, Tag::UnknownTask, id);
      continue;
    }
    Task& task = board.tasks[found->second];
    task.state = record.state.value_or(TaskState::NotStarted);
    task.marks = std::move(record.marks);
    std::erase(record.blockers, id);
    std::erase_if(record.blockers, [&](const std::string& b) { return !on_board.count(b); });
    task.blocked_by = std::move(record.blockers);
    auto append = [&](auto& map, auto& items) {
      if (items.empty()) return;
      auto& kept = map[id];
      for (auto&& item : items) kept.push_back(std::move(item));
    };
    append(board.notes_by_task, record.notes);
    append(board.changes_by_task, record.changes);
    append(board.moves_by_task, record.moves);
  }
  // A task moved to a state other than done keeps only the commits integrated after that.
  std::unordered_set<std::string> integrated;
  for (const auto& [task, commits] : state.integrated_commits) integrated.insert(task);
  for (const auto& [task, at] : state.reopened_at) integrated.insert(task);
  for (const std::string& task : integrated) {
    auto reopened = state.reopened_at.find(task);
    std::vector<std::string> kept;
    if (reopened == state.reopened_at.end()) {
      if (auto it = board.integrated_by_task.find(task); it != board.integrated_by_task.end())
        kept = std::move(it->second);
    }
    if (auto it = state.integrated_commits.find(task); it != state.integrated_commits.end()) {
      for (auto& [position, commit] : it->second)
        if (reopened == state.reopened_at.end() || position > reopened->second)
          kept.push_back(std::move(commit));
    }
    if (kept.empty()) {
      board.integrated_by_task.erase(task);
    } else {
      board.integrated_by_task[task] = std::move(kept);
    }
  }

  std::stable_sort(state.pending_objections.begin(), state.pending_objections.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [position, objection] : state.pending_objections)
    board.objections.push_back(
        BoardObjection{std::move(objection), whole_event(gained[order[position]])});
  board.last_folded = fold_key(gained[order.back()]);
  return board;
}

}  // namespace qmr
