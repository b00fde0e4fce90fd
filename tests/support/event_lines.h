#pragma once
// An event read from a log views its line in the log's bytes; a test's own lines are kept
// here for the whole run instead.
#include <deque>
#include <string>
#include <string_view>

namespace qmr::testing {

inline std::string_view kept_line(std::string line) {
  static std::deque<std::string> lines;
  return lines.emplace_back(std::move(line));
}

}  // namespace qmr::testing
