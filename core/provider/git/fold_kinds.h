#pragma once
// What each kind of event does to the fold's working state, or the objection that sets it
// aside. Relations between events (a verdict's request and task, who offered the change)
// are judged later, when the board is assembled.
#include "core/provider/git/fold_records.h"
#include "core/provider/git/logs.h"

namespace qmr {

// Folds one event that passed the log checks, at `position` in the fold order and
// `read_index` in the list as read.
void fold_event_kind(const LoggedEvent& logged, Position position, ReadIndex read_index,
                     FoldState& state);

}  // namespace qmr
