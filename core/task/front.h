#pragma once
// The front of `qmr task`: from the words after "task" to the answer on standard output
// (or the failure on standard error) and the exit status. The handler itself is
// task_command (core/handlers.h).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/provider/git/log_error.h"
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

// The folder verified log tips are remembered in: quillmere/tips in XDG_CACHE_HOME (when
// absolute) or in $HOME/.cache; none without either, and none when any folder on its
// path holds a ".git" entry (a cache inside a repository would end up in it).
std::optional<std::string> tips_folder(const Environment& env);

// A provider opened for one command. `unsaved_id` is set when the member id the provider
// records under could not be kept: the command may read, but not record.
struct OpenedProvider {
  std::unique_ptr<TaskProvider> provider;
  std::optional<LogError> unsaved_id;
};

// The checkout's git directory, asked of git once however many steps of a command need it.
class GitDirOnce {
 public:
  GitDirOnce(const Runner& runner, std::string checkout)
      : runner_(runner), checkout_(std::move(checkout)) {}
  const Result<std::string, LogError>& get();
  // The answer when an earlier git run already gave it.
  void know(std::string git_dir) { got_ = std::move(git_dir); }

 private:
  const Runner& runner_;
  std::string checkout_;
  std::optional<Result<std::string, LogError>> got_;
};

Result<OpenedProvider, TaskError> open_provider(const Context& ctx, ProviderKind kind,
                                                const std::string& checkout, TimePoint now,
                                                GitDirOnce& git_dir);

// What `qmr task list --mine --json` run in each folder would print, or none where it
// would fail, asked without starting qmr once per folder. Nothing is marked as shown.
std::vector<std::optional<std::string>> mine_lists(const Context& ctx,
                                                   const std::vector<std::string>& checkouts);

}  // namespace qmr
