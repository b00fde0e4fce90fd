#pragma once
// A Runner for unit tests: it starts nothing, records every call and answers from rules the
// test sets up. A program no rule answers is "not installed" (NotFound), like an empty PATH.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runner.h"

namespace qmr::testing {

// One call as the runner saw it.
struct RunCall {
  std::string op;  // the Runner operation: "output", "output_with_input", "run_status", …
  std::string program;
  Args args;
  Cwd cwd;
  std::optional<std::string> input;  // standard input, when the operation fed one
  EnvChanges env;                    // output_with_env and stream_lines only
  bool stdout_discarded = false;     // run_status: the program's output was never read
};

// What a run gives: a start failure, or standard output, the whole standard error and a code.
struct RunReply {
  std::optional<RunError> error;
  std::string out;
  std::string err;
  int code = 0;

  static RunReply exit(int code, std::string out = {}, std::string err = {});
  static RunReply ok(std::string out = {}, std::string err = {}) {
    return exit(0, std::move(out), std::move(err));
  }
  static RunReply not_found(const std::string& program);
  static RunReply io(std::string message);
};

class ScriptedRunner final : public Runner {
 public:
  // A rule answers a call, or passes (nullopt) to the next rule.
  using Rule = std::function<std::optional<RunReply>(const RunCall&)>;

  // Rules are tried in the order they were added; the first answer counts.
  ScriptedRunner& on(Rule rule);
  // Every run of `program` whose arguments begin with `args_prefix`.
  ScriptedRunner& on(std::string program, Args args_prefix, RunReply reply);
  ScriptedRunner& on(std::string program, RunReply reply) {
    return on(std::move(program), Args{}, std::move(reply));
  }

  // Every call so far, in order.
  std::vector<RunCall> calls() const;
  // The calls of one program, in order.
  std::vector<RunCall> calls_of(const std::string& program) const;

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
  RunReply answer(RunCall call) const;

  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  mutable std::vector<RunCall> calls_;
};

}  // namespace qmr::testing
