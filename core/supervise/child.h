#pragma once
// How the supervisor runs qmr itself as a child: every board query, sync and member
// action of a tick goes through here, so that the child never inherits a member's
// QMR_WORKTREE.
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

struct PassContext {
  const Runner& runner;
  std::string program;  // qmr's own path, or "qmr" found on the search path
  std::string folder;   // where the child runs
};

// `env -u QMR_WORKTREE <program> <args>…` in the context's folder. The child's standard
// output when it succeeds; else one line: the last line of its standard error that begins
// "qmr: " (the refusal), or the first line of its standard error or of its standard
// output, or "it failed and said nothing"; or why it could not be started.
Result<std::string, std::string> run_child(const PassContext& context,
                                           const std::vector<std::string>& args);

}  // namespace qmr
