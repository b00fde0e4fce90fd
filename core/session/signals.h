#pragma once
// Two observations of a member whose window is live: what its pane last showed (a usage
// limit or a sign-in failure, found by phrase) and how much CPU its processes use (from
// `ps`, against an earlier sample kept in .agents/cpu-sample).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/runner.h"
#include "core/session/member_state.h"

namespace qmr {

// The phrases, one row each: kind, two spaces, phrase. Kept as text so that a person can
// read and change it as one table.
extern const std::string_view kSignalTable;

struct Signal {
  StateReason kind = StateReason::Limit;  // Limit or Login
  std::optional<std::string> reset;       // "HH:MM", limit only
};

// The signal of one pane line, or none.
std::optional<Signal> read_signals(std::string_view line);

struct FoundSignal {
  std::optional<Signal> signal;
  std::optional<std::string> line;  // the trimmed line it was found on
  HandledVisible handled_visible = HandledVisible::NotApplicable;
};

// The last 15 non-blank lines of the member's pane, joined by line feeds; none when tmux
// cannot capture it.
std::optional<std::string> pane_text(const Runner& runner, std::string_view project,
                                     std::string_view label);
// The non-blank lines of a capture, last 15 joined.
std::string last_pane_lines(std::string_view capture);

// Searches the pane text bottom-up, stopping at the handled line.
FoundSignal find_signal(const std::optional<std::string>& pane,
                        const std::optional<std::string>& handled);

struct ProcessRow {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  double cpu_seconds = 0;
};

// `ps -A -o pid=,ppid=,time=`; none when ps cannot run or fails.
std::optional<std::vector<ProcessRow>> process_table(const Runner& runner);
std::vector<ProcessRow> parse_process_table(std::string_view text);
// A ps CPU time: [D-][H:]M:S[.fraction]; none when it does not read.
std::optional<double> parse_cpu_time(std::string_view text);

// CPU seconds of the process and all its descendants; none when it is not in the table.
std::optional<double> tree_cpu_seconds(const std::vector<ProcessRow>& table, uint32_t pid);

// The tree's CPU use in percent over the last 30 to 60 seconds, from the samples in
// .agents/cpu-sample, which is rewritten; none while there is no old enough sample.
std::optional<double> cpu_percent(const std::string& worktree, int64_t now, uint32_t pid,
                                  double total);

}  // namespace qmr
