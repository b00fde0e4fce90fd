#include "tests/support/runners.h"

namespace qmr::testing {

std::vector<RunCall> RecordingRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingRunner::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::size_t RecordingRunner::count(std::string_view program) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const RunCall& c : calls_) n += c.program == program;
  return n;
}

std::size_t RecordingRunner::count(std::string_view program, std::string_view word) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const RunCall& c : calls_) {
    if (c.program != program) continue;
    std::size_t i = 0;
    while (i + 1 < c.args.size() && c.args[i] == "-C") i += 2;
    n += i < c.args.size() && c.args[i] == word;
  }
  return n;
}

void RecordingRunner::note(RunCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<Output, RunError> RecordingRunner::output(const std::string& program, const Args& args,
                                                 const Cwd& cwd) const {
  note({program, args, cwd, std::nullopt, {}, "output"});
  return inner_.output(program, args, cwd);
}

Result<Output, RunError> RecordingRunner::output_with_input(const std::string& program,
                                                            const Args& args, const Cwd& cwd,
                                                            std::string_view input) const {
  note({program, args, cwd, std::string(input), {}, "output_with_input"});
  return inner_.output_with_input(program, args, cwd, input);
}

Result<ByteOutput, RunError> RecordingRunner::output_bytes(
    const std::string& program, const Args& args, const Cwd& cwd,
    std::optional<std::string_view> input) const {
  std::optional<std::string> in;
  if (input) in = std::string(*input);
  note({program, args, cwd, in, {}, "output_bytes"});
  return inner_.output_bytes(program, args, cwd, input);
}

Result<Output, RunError> RecordingRunner::output_with_env(const std::string& program,
                                                          const Args& args, const Cwd& cwd,
                                                          const EnvChanges& env) const {
  note({program, args, cwd, std::nullopt, env, "output_with_env"});
  return inner_.output_with_env(program, args, cwd, env);
}

Result<StatusOutput, RunError> RecordingRunner::run_status(const std::string& program,
                                                           const Args& args,
                                                           const Cwd& cwd) const {
  note({program, args, cwd, std::nullopt, {}, "run_status"});
  return inner_.run_status(program, args, cwd);
}

Result<TimedOutput, RunError> RecordingRunner::output_with_timeout(
    const std::string& program, const Args& args, const Cwd& cwd,
    std::chrono::nanoseconds limit) const {
  note({program, args, cwd, std::nullopt, {}, "output_with_timeout"});
  return inner_.output_with_timeout(program, args, cwd, limit);
}

Result<Output, RunError> RecordingRunner::stream_lines(const std::string& program,
                                                       const Args& args, const Cwd& cwd,
                                                       const EnvChanges& env, char separator,
                                                       const RecordHandler& handler) const {
  note({program, args, cwd, std::nullopt, env, "stream_lines"});
  return inner_.stream_lines(program, args, cwd, env, separator, handler);
}

}  // namespace qmr::testing
