#pragma once
// One log read and proven by itself, with git's runs of its own: for a log whose shape the
// joint read of every log cannot settle (a merge, a commit hidden by another log's memory,
// a ref named with blanks, a tip that is not a commit). git answers each question there,
// and git's own refusal is that log's error.
#include <optional>
#include <string>
#include <vector>

#include "core/provider/git/logs.h"

namespace qmr::log_read {

struct OneLog {
  std::vector<LoggedEvent> events;
  std::optional<std::string> notice;
  ReadLog read;
};

Result<OneLog, LogError> verify_one(const sys::Git& git, TipsStore& tips, const std::string& ref);

}  // namespace qmr::log_read
