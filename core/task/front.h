#pragma once
// The front of `qmr task`: from the words after "task" to the answer on standard output
// (or the failure on standard error) and the exit status. The handler itself is
// task_command (core/handlers.h).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/provider/selection.h"
#include "core/result.h"
#include "core/sys/runner.h"
#include "core/task/grammar.h"
#include "core/task/provider.h"
#include "core/timefmt.h"

namespace qmr {

struct Context;
class Environment;

// The words after the pre-scan: plain words in order (the verb first), options in order,
// the three flags, and the first error met (the scan still reads every word).
struct TaskCommandLine {
  std::vector<std::string> words;
  std::vector<TaskOption> options;
  bool help = false;
  bool json = false;
  bool mine = false;
  std::optional<std::string> error;
};

TaskCommandLine prescan_task_words(const std::vector<std::string>& words);

// What `qmr task list --mine --json` run in each folder would print, or none where it
// would fail, asked without starting qmr once per folder. Nothing is marked as shown.
std::vector<std::optional<std::string>> mine_lists(const Context& ctx,
                                                   const std::vector<std::string>& checkouts);

}  // namespace qmr
