#pragma once
// `qmr supervise`: one pass (a tick) over every supervised project, once or forever with a
// pause between passes. Each tick syncs the project's board, scans its members, reads the
// queues, lets `decide` choose, writes the memory and carries the actions out by running
// qmr itself; every action and every skipped project leaves a line in the log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"
#include "core/supervise/decide_forget.h"

namespace qmr {

namespace sys {
class GitAt;
}

struct SuperviseMode {
  bool once = false;
  uint64_t every = 60;  // seconds between passes when not once
};

// The words after "supervise"; the message of a usage error on failure.
Result<SuperviseMode, std::string> parse_supervise_args(const std::vector<std::string>& words);

// One pass over the projects directory. False when some log line could not be appended.
// `runner` runs every child but git, which `gits` hands out.
bool supervise_pass(const Runner& runner, const sys::GitAt& gits, const std::string& folder,
                    const std::string& projects_dir, const std::string& program,
                    uint64_t silence_seconds);

// Carries one action out through qmr children in the projects directory: "done", or
// "refused: " and why.
std::string carry_out(const PassContext& context, const std::string& project,
                      const SupervisorAction& action);

// Minutes of the local day, from `date +%H:%M`; none when it cannot be read.
std::optional<uint32_t> local_hhmm(const Runner& runner);

// Puts back in `mend` what a `tell` action's message would have recorded, from the memory
// read this tick; any other action leaves it as it is.
void unrecord_nudge(Memory& mend, const Memory& read, const SupervisorAction& action);

}  // namespace qmr
