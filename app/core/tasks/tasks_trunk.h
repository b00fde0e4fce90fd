#pragma once
// The last step of a waiting task: looking at the change it offers and putting exactly
// that change into the trunk on the person's word. The tool refuses any change other
// than the one named, so a newer offer or a trunk that moved meanwhile goes nowhere.
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"

namespace qmr::app {

// What the person sees of a change, compact JSON with its keys in their fixed order.
std::string diff_view_json(const WireDiff& diff);

Answer look_at_change(Call& ctx, const Args& args);
Answer put_task_in(Call& ctx, const Args& args);

}  // namespace qmr::app
