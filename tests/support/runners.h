#pragma once
// Runners for tests: one that answers from a script (no process is started), one that
// records every run and hands it on, and one that runs real programs in an isolated
// environment (for code that takes a Runner and must not see the real home folder).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/runner.h"

namespace qmr::testing {

// One run as a runner was asked for it.
struct RunCall {
  std::string program;
  Args args;
  Cwd cwd;
  std::optional<std::string> input;
  EnvChanges env;
  Keep keep = Keep::Text;
  std::optional<std::chrono::nanoseconds> limit;
  bool streamed = false;  // a Runner::stream run
};

// Answers every run through a function; the answer's stderr is cut to its first line
// where the operation keeps only that.
class ScriptedRunner final : public Runner {
 public:
  // The answer gives both streams whole; the runner keeps of it what the command asks.
  using Script = std::function<Result<RawOutput, RunError>(const RunCall& call)>;
  explicit ScriptedRunner(Script script) : script_(std::move(script)) {}

  // Every run made so far.
  std::vector<RunCall> calls() const;

  Result<RawOutput, RunError> run(const Command& cmd) const override;
  Result<RawOutput, RunError> stream(const Command& cmd, char separator,
                                     const RecordHandler& handler) const override;

 private:
  Result<RawOutput, RunError> answer(RunCall call) const;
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

  Result<RawOutput, RunError> run(const Command& cmd) const override;
  Result<RawOutput, RunError> stream(const Command& cmd, char separator,
                                     const RecordHandler& handler) const override;
  // One call for the whole conversation; what its turns write is added to its input.
  Result<std::unique_ptr<Conversation>, RunError> converse(const Command& cmd) const override;
  Result<Unit, RunError> start_detached(const Command& cmd) const override;
  std::optional<std::string> child_env(const std::string& name) const override {
    return inner_.child_env(name);
  }

 private:
  class Recorded;
  void note(RunCall call) const;
  const Runner& inner_;
  mutable std::mutex mutex_;
  mutable std::vector<RunCall> calls_;
};

// Runs real programs with fixed environment changes applied before the caller's own
// (typically Isolated::env()), so that code which takes a Runner can be tested against
// real git without reaching the real home folder.
class EnvRunner final : public Runner {
 public:
  explicit EnvRunner(EnvChanges env) : env_(std::move(env)) {}

  Result<RawOutput, RunError> run(const Command& cmd) const override;
  Result<RawOutput, RunError> stream(const Command& cmd, char separator,
                                     const RecordHandler& handler) const override;
  Result<std::unique_ptr<Conversation>, RunError> converse(const Command& cmd) const override;
  Result<Unit, RunError> start_detached(const Command& cmd) const override;
  std::optional<std::string> child_env(const std::string& name) const override;

 private:
  Command with_env(const Command& cmd) const;
  EnvChanges env_;
};

// The call a runner was asked for.
RunCall call_of(const Command& cmd, bool streamed);

}  // namespace qmr::testing
