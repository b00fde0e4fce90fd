#pragma once
// The refusal texts more than one table of guard tests expects, written out in full so a
// change to a message shows in the tests.
#include <string>
#include <string_view>

#include "core/coded.h"

namespace qmr::testing {

inline constexpr std::string_view kAskAPerson = "ask a person (note + waiting-for-person)";

// A command or path as a refusal quotes it.
inline std::string refused_quote(std::string_view s) { return quote_value(s, 40); }

inline std::string settings_refusal(std::string_view path) {
  return refused_quote(path) +
         " writes into .claude/ or .agents/ — permissions and role files are set by qmr at "
         "start; " + std::string(kAskAPerson);
}

inline std::string ci_refusal(std::string_view path) {
  return refused_quote(path) +
         " changes a CI definition (.github/workflows/, .gitlab-ci.yml), which runs with "
         "the repository's secrets as soon as the branch is pushed, before anyone "
         "reviews it — a person makes that edit; say on the task what should change and " +
         std::string(kAskAPerson);
}

}  // namespace qmr::testing
