#pragma once
// How the app runs qmr: finding the tool, the child's command line and environment, and
// a run under a time limit that ends the child's whole process group when the limit runs
// out. Every qmr child of the app goes through here.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/environment.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::app {

// One child process of the tool. `env` holds changes only (kUnsetEnv removes a variable);
// everything else is inherited. Standard input is always the null device.
struct ToolCommand {
  std::string program;
  qmr::Args args;
  EnvChanges env;
  Cwd folder;
};

// A finished run. `status` is 0 only for a normal exit with code 0 (a signal gives
// 128 + its number).
struct CliOutput {
  int status = 0;
  std::string stdout_bytes;
  std::string stderr_text;  // ill-formed UTF-8 replaced
};

struct CliRunError {
  enum class Kind { Io, TimedOut };
  Kind kind = Kind::Io;
  std::string message;  // Io: the system's description
};

// The tool: in a test build QMR_APP_CLI when set; `qmr-cli`, then `qmr`, beside the app's
// own executable when that is a regular file (links followed); else `qmr` from PATH.
std::string cli_path(const AppEnvironment& env);

// The tool with its arguments, QMR_BIN set to the tool's path, QMR_WORKTREE and QMR_ROLE
// removed so that the child never takes itself for a member.
ToolCommand cli_command(const std::string& tool, qmr::Args args);
// The same, run in `folder` when one is given.
ToolCommand cli_command_in(const std::string& tool, qmr::Args args, const Cwd& folder);

// Runs to the end or to the limit (none: no limit). A non-zero exit is not a failure here.
Result<CliOutput, CliRunError> run_limited(const Runner& runner, const ToolCommand& command,
                                           std::optional<std::chrono::nanoseconds> limit);

// As `run_limited` with a limit, but a run of the same command (program, words, folder)
// that is still going is not started again: the caller waits for it and gets its result.
// A person's repeated click never piles up children.
Result<CliOutput, CliRunError> run_shared(const Runner& runner, const ToolCommand& command,
                                          std::chrono::nanoseconds limit);

// `run_limited` with the failure in one text of the UI language. `may_have_written` is
// true for a command that changes something, whose run out of time may still have written.
Result<CliOutput, std::string> run_core(const Runner& runner, const ToolCommand& command, std::chrono::nanoseconds limit,
                                        bool may_have_written);

// The same for adding a project and uploading its files, in the language the caller
// chose; the time-out text is the caller's, given the limit's whole seconds.
using TimeLimitText = std::function<std::string(bool german, std::uint64_t seconds)>;
Result<CliOutput, std::string> run_helper(const Runner& runner, const ToolCommand& command,
                                          std::chrono::nanoseconds limit,
                                          const TimeLimitText& time_limit_text, bool german);

// "no answer within 20 s" and its German form; with `may_have_written` the warning that
// it may have been written anyway.
std::string no_answer_text(std::chrono::nanoseconds limit, bool may_have_written);

// "could not run quillmere's core: {}" in the UI language.
std::string core_not_run_text(std::string_view reason);

// The first line, trimmed, of standard output followed by standard error that is not
// blank; nothing when there is none.
std::optional<std::string> first_output_line(std::string_view out, std::string_view err);

}  // namespace qmr::app
