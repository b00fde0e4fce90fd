/*
 * Finds the qmr tool, builds its command and runs it under a time limit, then words what went
 * wrong. A caller makes a command with cli_command and hands it to one of the run functions, all
 * of which end in run_limited. run_shared adds a process-wide table of runs in progress, guarded
 * by a lock, so that equal commands wait for one child. run_core and run_helper start their own
 * child each time and differ in their failure texts.
 */
#include "app/core/bridge/qmr_run.h"

#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "app/core/texts/i18n.h"
#include "core/self.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// Whole seconds are shown as such and anything finer in milliseconds: 20 s gives "20 s", 1.5 s
// gives "1500 ms". A rest below one millisecond is dropped, and a negative limit counts as 0.
std::string limit_text(std::chrono::nanoseconds limit) {
  const auto count = limit.count() < 0 ? 0 : limit.count();
  const long long seconds = count / 1'000'000'000;
  const long long nanos = count % 1'000'000'000;
  if (nanos < 1'000'000) return std::to_string(seconds) + " s";
  return std::to_string(seconds * 1000 + nanos / 1'000'000) + " ms";
}

}  // namespace

std::string cli_path(const AppEnvironment& env) {
  if (auto chosen = env.test_hook("QMR_APP_CLI")) return *chosen;
  if (auto self = program_path()) {
    auto slash = self->rfind('/');
    if (slash != std::string::npos) {
      // The slash stays on the folder, so the names can be appended directly.
      const std::string folder = self->substr(0, slash + 1);
      for (const char* name : {"qmr-cli", "qmr"}) {
        if (sys::is_file(folder + name)) return folder + name;
      }
    }
  }
  return "qmr";
}

Command cli_command(const std::string& tool, qmr::Args args) {
  return cli_command_in(tool, std::move(args), std::nullopt);
}

Command cli_command_in(const std::string& tool, qmr::Args args, const Cwd& folder) {
  Command command;
  command.program = tool;
  command.args = std::move(args);
  command.cwd = folder;
  command.env = {{"QMR_BIN", tool}, {"QMR_WORKTREE", kUnsetEnv}, {"QMR_ROLE", kUnsetEnv}};
  // Output arrives as raw bytes, so a reader has to turn it into text itself.
  command.keep = Keep::Bytes;
  return command;
}

Result<RawOutput, RunError> run_limited(const Runner& runner, Command command,
                                        std::optional<std::chrono::nanoseconds> limit) {
  // The command came in by value, so the limit is set on a copy and the caller's command stays as
  // it was.
  command.limit = limit;
  return runner.run(command);
}

std::string run_error_text(const RunError& error) {
  return error.kind == RunError::Kind::NotFound ? std::generic_category().message(ENOENT) : error.message;
}

namespace {

// An entry is present only while its run is going. A waiter holds its own copy of the future, so
// removing the entry does not take the result away from it.
struct SharedRuns {
  std::mutex lock;
  std::map<std::string, std::shared_future<Result<RawOutput, RunError>>> running;
};

SharedRuns& shared_runs() {
  static SharedRuns runs;
  return runs;
}

// A zero byte cannot occur inside a program argument, so it keeps {"a b"} and {"a", "b"} apart.
// The limit is not in the key: a caller that joins a run is bound by the limit it was started
// with.
std::string run_key(const Command& command) {
  std::string key = command.program;
  for (const std::string& word : command.args) key += '\0' + word;
  key += '\0';
  key += command.cwd.value_or("");
  return key;
}

}  // namespace

Result<RawOutput, RunError> run_shared(const Runner& runner, const Command& command,
                                       std::chrono::nanoseconds limit) {
  SharedRuns& runs = shared_runs();
  const std::string key = run_key(command);
  std::promise<Result<RawOutput, RunError>> mine;
  std::optional<std::shared_future<Result<RawOutput, RunError>>> going;
  {
    // Looking up and entering happen under one lock; otherwise two callers could both find nothing
    // and both start the tool.
    std::lock_guard<std::mutex> hold(runs.lock);
    if (auto found = runs.running.find(key); found != runs.running.end()) {
      going = found->second;
    } else {
      runs.running.emplace(key, mine.get_future().share());
    }
  }
  // The wait is outside the lock, so other commands can start and finish meanwhile.
  if (going) return going->get();
  auto result = run_limited(runner, command, limit);
  {
    std::lock_guard<std::mutex> hold(runs.lock);
    // Removed before the result is handed out. In the other order, a caller that already had its
    // answer could repeat the command and be given the old result.
    runs.running.erase(key);
  }
  mine.set_value(result);
  return result;
}

std::string core_not_run_text(bool german, std::string_view reason) {
  return app_text(german, "core-not-run", {{"why", std::string(reason)}});
}

Result<RawOutput, std::string> run_core(bool german, const Runner& runner, const Command& command,
                                        std::chrono::nanoseconds limit, bool may_have_written) {
  auto run = run_limited(runner, command, limit);
  if (!run) return err(core_not_run_text(german, run_error_text(run.error())));
  if (run->timed_out) return err(no_answer_text(german, limit, may_have_written));
  return std::move(*run);
}

Result<RawOutput, std::string> run_helper(const Runner& runner, const Command& command,
                                          std::chrono::nanoseconds limit,
                                          const TimeLimitText& time_limit_text, bool german) {
  auto run = run_limited(runner, command, limit);
  if (!run)
    return err(app_text(german, "helper-not-started", {{"why", run_error_text(run.error())}}));
  if (run->timed_out) {
    // Cut down to whole seconds, so 1500 ms is passed on as 1, and a negative limit as 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return err(time_limit_text(german, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)));
  }
  return std::move(*run);
}

std::string no_answer_text(bool german, std::chrono::nanoseconds limit, bool may_have_written) {
  const std::string shown = limit_text(limit);
  return app_text(german, may_have_written ? "no-answer-may-have-written" : "no-answer", {{"limit", shown}});
}

// For "\n  told dev in web  \n" the first piece is empty and is skipped, and the second is
// returned without its blanks. The result is copied because the joined text ends with this
// function.
std::optional<std::string> first_output_line(std::string_view out, std::string_view err) {
  const std::string both = std::string(out) + std::string(err);
  std::size_t start = 0;
  while (start < both.size()) {
    std::size_t end = both.find('\n', start);
    if (end == std::string::npos) end = both.size();
    std::string_view line = text::trim(std::string_view(both).substr(start, end - start));
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace qmr::app
