#pragma once
// What integration onto the trunk means the same whichever provider keeps the board: the
// check before a task's change goes in (the newest change must be the one that was offered
// last, and that offer must stand approved), and the refusal when no branch is the trunk.
#include <string>

#include "core/task/provider.h"

namespace qmr {

// The change that may go in now, or the coded refusal that says why not. `task` is the
// id as the caller gave it; every refusal names it so.
TaskResult<Change> integrate_gate(TaskProvider& provider, const std::string& task);

// Nothing names the trunk: neither AGENTS.md, nor the checkout's branch, nor origin.
TaskError no_trunk_refusal();

}  // namespace qmr
