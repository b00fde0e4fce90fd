#pragma once
// Claims: one actor working on one task now, kept as refs under refs/claims/. This header
// also holds the test both task providers apply to a task list's filter.
#include <string_view>

#include "core/task/model.h"

namespace qmr {

// Whether the task passes every part of the filter that is present. `activity_at` is
// the time text of the task that the provider compares with the filter's `since`
// (byte by byte: the fixed-width UTC texts order like the times).
bool task_matches_filter(const ListFilter& filter, const Task& task,
                         std::string_view activity_at);

}  // namespace qmr
