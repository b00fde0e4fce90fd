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

// The tool: in a test build QMR_APP_CLI when set; `qmr-cli`, then `qmr`, beside the app's
// own executable when that is a regular file (links followed); else `qmr` from PATH.
std::string cli_path(const AppEnvironment& env);

// The tool with its arguments as a runner's command, standard output kept as bytes:
// QMR_BIN set to the tool's path, QMR_WORKTREE and QMR_ROLE removed so that the child
// never takes itself for a member; standard input is the null device.
Command cli_command(const std::string& tool, qmr::Args args);
// The same, run in `folder` when one is given.
Command cli_command_in(const std::string& tool, qmr::Args args, const Cwd& folder);

// Runs to the end or to the limit (none: no limit), as the runner does: a run stopped at
// the limit is `timed_out`; a non-zero exit is not a failure here.
Result<RawOutput, RunError> run_limited(const Runner& runner, Command command,
                                        std::optional<std::chrono::nanoseconds> limit);

// As `run_limited` with a limit, but a run of the same command (program, words, folder)
// that is still going is not started again: the caller waits for it and gets its result.
// A person's repeated click never piles up children.
Result<RawOutput, RunError> run_shared(const Runner& runner, const Command& command,
                                       std::chrono::nanoseconds limit);

// Why a run could not start, as the system tells it (a missing tool too, not as a shell
// would).
std::string run_error_text(const RunError& error);

// `run_limited` with the failure in one text (German when `german`), a time-out included.
// `may_have_written` is true for a command that changes something, whose run out of time
// may still have written.
Result<RawOutput, std::string> run_core(bool german, const Runner& runner, const Command& command,
                                        std::chrono::nanoseconds limit, bool may_have_written);

// The same for adding a project and uploading its files, in the language the caller
// chose; the time-out text is the caller's, given the limit's whole seconds.
using TimeLimitText = std::function<std::string(bool german, std::uint64_t seconds)>;
Result<RawOutput, std::string> run_helper(const Runner& runner, const Command& command,
                                          std::chrono::nanoseconds limit,
                                          const TimeLimitText& time_limit_text, bool german);

// "no answer within 20 s" and its German form; with `may_have_written` the warning that
// it may have been written anyway.
std::string no_answer_text(bool german, std::chrono::nanoseconds limit, bool may_have_written);

// "could not run quillmere's core: {why}", in German when `german`.
std::string core_not_run_text(bool german, std::string_view reason);

// The first line, trimmed, of standard output followed by standard error that is not
// blank; nothing when there is none.
std::optional<std::string> first_output_line(std::string_view out, std::string_view err);

}  // namespace qmr::app
