#pragma once
// gh for unit tests: a runner that answers runs of gh from a script of rows and keeps
// every run, so a test sees the exact words, folder and input each operation sends.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sys/gh.h"
#include "tests/support/runners.h"

namespace qmr::testing {

// What gh answers: its exit code and both streams.
struct GhReply {
  int code = 0;
  std::string out;
  std::string err;
};

class ScriptedGh {
 public:
  ScriptedGh();

  // A run whose words begin with `words` gets `reply` (the first such row answers). A run
  // no row answers fails with code 1, its words on standard error.
  ScriptedGh& on(Args words, GhReply reply);
  // gh cannot be started at all: not installed.
  ScriptedGh& missing();

  // The port over this script, run in `folder` when one is given.
  sys::Gh gh(Cwd folder = std::nullopt) const { return sys::Gh(runner_, std::move(folder)); }
  const Runner& runner() const { return runner_; }
  // Every run so far, gh or not.
  std::vector<RunCall> calls() const { return runner_.calls(); }

 private:
  Result<RawOutput, RunError> answer(const RunCall& call) const;
  std::vector<std::pair<Args, GhReply>> rows_;
  bool missing_ = false;
  ScriptedRunner runner_;
};

}  // namespace qmr::testing
