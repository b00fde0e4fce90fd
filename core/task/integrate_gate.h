#pragma once
// The check before a task's change goes into the trunk, the same whichever provider keeps
// the board: the newest change must be the one that was offered last, and that offer must
// stand approved.
#include <string>

#include "core/task/provider.h"

namespace qmr {

// The change that may go in now, or the coded refusal that says why not. `task` is the
// id as the caller gave it; every refusal names it so.
TaskResult<Change> integrate_gate(TaskProvider& provider, const std::string& task);

}  // namespace qmr
