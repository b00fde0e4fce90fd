#pragma once
// The board of a git-kept project, folded from every verified event of every log and
// never stored, and the last step of the fold that makes it from the working state.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/provider/git/event.h"
#include "core/provider/git/fold_records.h"
#include "core/provider/git/log_error.h"
#include "core/provider/git/logs.h"
#include "core/provider/git/note_list.h"
#include "core/task/model.h"

namespace qmr {

// The verdict that stands on a request.
struct StandingVerdict {
  Verdict verdict = Verdict::Approved;
  std::string text;
  std::string request;
  std::string actor;
  std::string at;
  std::optional<std::string> sig;
  friend bool operator==(const StandingVerdict&, const StandingVerdict&) = default;
};

// Where an event stands in the fold order: what event_order compares.
struct FoldKey {
  uint64_t counter = 0;
  std::string at;
  std::string actor;
  std::string id;
  friend bool operator==(const FoldKey&, const FoldKey&) = default;
};

// An event that does not count, with the reason; an unreadable log has no event.
struct BoardObjection {
  Objection objection;
  std::optional<Event> event;
};

struct Board {
  std::vector<Task> tasks;                 // in creation order
  std::vector<std::string> request_order;  // in offer order, only ids in `requests`
  std::vector<BoardObjection> objections;  // in fold order, then the unreadable logs
  std::vector<std::string> unreadable_logs;
  std::vector<std::string> rewritten_logs;
  std::unordered_map<std::string, NoteList> notes_by_task;
  std::unordered_map<std::string, std::vector<Change>> changes_by_task;
  std::unordered_map<std::string, std::vector<MoveRecord>> moves_by_task;
  std::unordered_map<std::string, RequestRecord> requests;
  std::unordered_map<std::string, std::string> offered_by;
  // Commits integrated since the task last moved to a state other than done.
  std::unordered_map<std::string, std::vector<std::string>> integrated_by_task;
  std::unordered_map<std::string, StandingVerdict> standing_verdicts;
  std::unordered_map<std::string, ActorEntry> actors;
  // What the events say beside the board: per task id the latest time an event of the
  // task's own logs names it, and the highest counter of any event (none without events).
  std::unordered_map<std::string, std::string> activity;
  std::optional<uint64_t> highest_counter;
  // What a fold of later events onto this board needs beyond it: the last event in fold
  // order (none without events) and the actors that announced a second key, sorted.
  std::optional<FoldKey> last_folded;
  std::vector<std::string> rekeyed;
};

// Turns the walk's working state into the board: keeps what was really created, drops
// blockers and requests that name no task on it, decides which verdict stands on each
// request, and lists every event that does not count in fold order. `order` maps a
// position to the event's index in `events`.
Board assemble_board(FoldState state, const std::vector<LoggedEvent>& events,
                     const std::vector<ReadIndex>& order, std::vector<LogError> unreadable,
                     std::vector<std::string> rewritten);

}  // namespace qmr
