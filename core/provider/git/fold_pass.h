#pragma once
// Folds every verified event of every log, in one fixed order, into the board. The fold
// never fails: an event that breaks a rule is set aside with its objection and the rest
// still counts.
#include <vector>

#include "core/provider/git/board.h"
#include "core/provider/git/fold_records.h"
#include "core/provider/git/logs.h"

namespace qmr {

// The board the logs' events make; the logs stay as they are (the reader keeps them).
Board fold_events(const LogsRead& logs);

// True when events[a] comes before events[b]: by counter, then time text, actor id and
// event id. Both indexes must lie inside the list.
bool event_order(const std::vector<LoggedEvent>& events, ReadIndex a, ReadIndex b);

// The actors and the first key each announced in its own log, in read order; who announced
// a second key, and who took a seat another actor had announced first.
ActorTable build_actor_table(const std::vector<LoggedEvent>& events);

}  // namespace qmr
