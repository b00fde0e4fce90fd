#pragma once
// One task of a project's board opened for the web UI: its fields, state, holder, notes,
// newest change, the board's concerns and, while it waits for the person, the question.
// Nothing is kept between calls; every call asks the tool again.
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatcher.h"
#include "app/core/tasks.h"
#include "core/result.h"

namespace qmr::app {

// The task as `task show` answers it (the id checked first), or one failure text.
Result<WireShow, std::string> read_task_show(const TaskContext& context, std::string_view id);

// The detail object, compact JSON with its keys in their fixed order.
std::string build_task_detail(const WireShow& show, const std::vector<std::string>& person_ids);

// The command: `repo` and `id`.
Answer get_task(Context& ctx, const Args& args);

}  // namespace qmr::app
