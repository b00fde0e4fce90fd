#pragma once
// One request's work. A short line can nest shells and pipelines so that following each
// text anew takes minutes, so the judgement in progress judges each text once (remembered
// by text, directory, depth and home flag) and draws every step from one budget. A request
// past the budget is refused, never allowed.
#include <cstddef>
#include <string_view>

#include "core/shell/command_line.h"
#include "core/shell/work_budget.h"

namespace qmr::guard {

// The reason of the could-not-read refusal for a request past its budget.
inline constexpr std::string_view kTooMuchToFollow = shell::parse_error::kTooMuch;

// Units of work one request may take: a byte parsed or built for a shell to read is one,
// a word run through the rule groups is kWordWork (the groups look at every word many
// times over). Everyday requests take a few thousand; the budget is spent in well under
// a second. The judgement in progress holds the budget (shell::WorkBudgetScope).
inline constexpr std::size_t kWorkBudget = std::size_t{1} << 22;
inline constexpr std::size_t kWordWork = 32;

// A command longer than this could never be followed within the budget (a byte parsed is
// a unit, a word kWordWork more): it is refused before it is parsed at all.
inline constexpr std::size_t kMaxCommandBytes = std::size_t{1} << 20;

}  // namespace qmr::guard
