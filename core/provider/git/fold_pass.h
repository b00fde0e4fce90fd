#pragma once
// Folds every verified event of every log, in one fixed order, into the board. The fold
// never fails: an event that breaks a rule is set aside with its objection and the rest
// still counts.
#include <optional>
#include <vector>

#include "core/provider/git/board.h"
#include "core/provider/git/fold_records.h"
#include "core/provider/git/logs.h"

namespace qmr {

// The board the logs' events make; the logs stay as they are (the reader keeps them).
Board fold_events(const LogsRead& logs);

// The board of the events it was folded from and `gained`, as fold_events gives it for
// all of them, when every gained event is later in each log than those events and comes
// after all of them in the fold order. None when the gained events could change what was
// folded before them (a creation, an offer, a verdict, an actor's announcement) or when
// that cannot be told; then everything must be folded again. The board must be one that
// fold_events or this gave, with no unreadable or replaced log.
std::optional<Board> fold_onto(Board board, const std::vector<LoggedEvent>& gained);

// The event's place in the fold order, as event_order compares it.
FoldKey fold_key(const LoggedEvent& event);

// True when events[a] comes before events[b]: by counter, then time text, actor id and
// event id. Both indexes must lie inside the list.
bool event_order(const std::vector<LoggedEvent>& events, ReadIndex a, ReadIndex b);

// The actors and the first key each announced in its own log, in read order; who announced
// a second key, and who took a seat another actor had announced first.
ActorTable build_actor_table(const std::vector<LoggedEvent>& events);

}  // namespace qmr
