#pragma once
// Runners for tests: one that answers from a script (no process is started), one that
// records every run and hands it on, and one that runs real programs in an isolated
// environment (for code that takes a Runner and must not see the real home folder).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner.h"

namespace qmr::testing {

// One run as a runner was asked for it.
struct RunCall {
  std::string program;
  Args args;
  Cwd cwd;
  std::optional<std::string> input;
  EnvChanges env;
  // The Runner operation asked for: "output", "output_with_input", "output_bytes",
  // "output_with_env", "run_status" (standard output never read), "output_with_timeout",
  // "stream_lines", "output_whole".
  std::string op;
};

// Answers every run through a function; the answer's stderr is cut to its first line
// where the operation keeps only that.
class ScriptedRunner final : public Runner {
 public:
  using Script = std::function<Result<RawOutput, RunError>(const RunCall& call)>;
  explicit ScriptedRunner(Script script) : script_(std::move(script)) {}

  // Every run made so far.
  std::vector<RunCall> calls() const;

  Result<Output, RunError> output(const std::string& program, const Args& args,
                                  const Cwd& cwd) const override;
  Result<Output, RunError> output_with_input(const std::string& program, const Args& args,
                                             const Cwd& cwd,
                                             std::string_view input) const override;
  Result<ByteOutput, RunError> output_bytes(const std::string& program, const Args& args,
                                            const Cwd& cwd,
                                            std::optional<std::string_view> input) const override;
  Result<Output, RunError> output_with_env(const std::string& program, const Args& args,
                                           const Cwd& cwd, const EnvChanges& env) const override;
  Result<StatusOutput, RunError> run_status(const std::string& program, const Args& args,
                                            const Cwd& cwd) const override;
  Result<TimedOutput, RunError> output_with_timeout(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::chrono::nanoseconds limit) const override;
  Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                        const Cwd& cwd, const EnvChanges& env, char separator,
                                        const RecordHandler& handler) const override;
  Result<RawOutput, RunError> output_whole(const std::string& program, const Args& args,
                                           const Cwd& cwd) const override;

 private:
  Result<RawOutput, RunError> run(RunCall call) const;
  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<RunCall> calls_;
};

// Hands every run to another runner and remembers it.
class RecordingRunner final : public Runner {
 public:
  explicit RecordingRunner(const Runner& inner) : inner_(inner) {}

  std::vector<RunCall> calls() const;
  void clear();
  // How many runs of `program` were made, and how many of them with `word` as their
  // first argument after any "-C <folder>" pair (a git subcommand such as "log").
  std::size_t count(std::string_view program) const;
  std::size_t count(std::string_view program, std::string_view word) const;

  Result<Output, RunError> output(const std::string& program, const Args& args,
                                  const Cwd& cwd) const override;
  Result<Output, RunError> output_with_input(const std::string& program, const Args& args,
                                             const Cwd& cwd,
                                             std::string_view input) const override;
  Result<ByteOutput, RunError> output_bytes(const std::string& program, const Args& args,
                                            const Cwd& cwd,
                                            std::optional<std::string_view> input) const override;
  Result<Output, RunError> output_with_env(const std::string& program, const Args& args,
                                           const Cwd& cwd, const EnvChanges& env) const override;
  Result<StatusOutput, RunError> run_status(const std::string& program, const Args& args,
                                            const Cwd& cwd) const override;
  Result<TimedOutput, RunError> output_with_timeout(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::chrono::nanoseconds limit) const override;
  Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                        const Cwd& cwd, const EnvChanges& env, char separator,
                                        const RecordHandler& handler) const override;

 private:
  void note(RunCall call) const;
  const Runner& inner_;
  mutable std::mutex mutex_;
  mutable std::vector<RunCall> calls_;
};

// Runs real programs with fixed environment changes applied before the caller's own
// (typically Isolated::env()), so that code which takes a Runner can be tested against
// real git without reaching the real home folder. Runs with a time limit cannot carry
// environment changes and go to the system runner unchanged.
class EnvRunner final : public Runner {
 public:
  explicit EnvRunner(EnvChanges env) : env_(std::move(env)) {}

  Result<Output, RunError> output(const std::string& program, const Args& args,
                                  const Cwd& cwd) const override;
  Result<Output, RunError> output_with_input(const std::string& program, const Args& args,
                                             const Cwd& cwd,
                                             std::string_view input) const override;
  Result<ByteOutput, RunError> output_bytes(const std::string& program, const Args& args,
                                            const Cwd& cwd,
                                            std::optional<std::string_view> input) const override;
  Result<Output, RunError> output_with_env(const std::string& program, const Args& args,
                                           const Cwd& cwd, const EnvChanges& env) const override;
  Result<StatusOutput, RunError> run_status(const std::string& program, const Args& args,
                                            const Cwd& cwd) const override;
  Result<TimedOutput, RunError> output_with_timeout(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::chrono::nanoseconds limit) const override;
  Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                        const Cwd& cwd, const EnvChanges& env, char separator,
                                        const RecordHandler& handler) const override;

 private:
  EnvChanges with(const EnvChanges& more) const;
  EnvChanges env_;
};

}  // namespace qmr::testing
