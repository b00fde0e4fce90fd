#pragma once
// One task of a project's board opened for the web UI: its fields, state, holder, the
// tasks it waits for, notes, newest change, the board's concerns and, while it waits for
// the person, the question.
// Nothing is kept between calls; every call asks the tool again.
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "core/result.h"

namespace qmr::app {

// The task as `task show` answers it (the id checked first), or one failure text.
Result<WireShow, std::string> read_task_show(const TaskContext& context, std::string_view id);

// The detail object, compact JSON with its keys in their fixed order. The tasks it waits
// for are named with their titles from `board` (the board's tasks, as far as known).
std::string build_task_detail(const WireShow& show, const std::vector<std::string>& person_ids,
                              const std::vector<WireTask>& board = {});

// The command: `repo` and `id`.
Answer get_task(Call& ctx, const Args& args);

}  // namespace qmr::app
