#pragma once
// `qmr ready`: whether this machine can run a team, as a few lines for a person or as
// one JSON object for the desktop app.
#include <string>
#include <vector>

#include "core/ready/check.h"

namespace qmr {

struct ReadyReport {
  bool ready = false;
  std::vector<ReadyItem> items;  // developer-tools, tmux, claude, claude-sign-in, first-project
  std::vector<ReadyNote> notes;
};

// Runs the five checks, the first two on threads of their own, each program bounded by
// the limit; `projects` is the folder of project links, when one can be found.
ReadyReport ready_report(const Context& ctx, std::chrono::nanoseconds limit,
                         const std::optional<std::filesystem::path>& projects);

// One line per item ("{id}: {state} — {detail}") and one per note ("note: {note}").
std::string ready_text(const ReadyReport& report);
// The compact JSON object, without a line feed.
std::string ready_json(const ReadyReport& report);

}  // namespace qmr
