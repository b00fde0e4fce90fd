#include "core/text.h"
#include "tests/support/runners.h"

namespace qmr::testing {
namespace {

std::string first_stderr_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return text::lossy_utf8(line);
}

Output to_output(const RawOutput& raw) {
  return Output{text::lossy_utf8(raw.stdout_bytes), first_stderr_line(raw.stderr_text), raw.code};
}

}  // namespace

std::vector<RunCall> ScriptedRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

Result<RawOutput, RunError> ScriptedRunner::run(RunCall call) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  return script_(call);
}

Result<Output, RunError> ScriptedRunner::output(const std::string& program, const Args& args,
                                                const Cwd& cwd) const {
  auto raw = run({program, args, cwd, std::nullopt, {}, "output"});
  if (!raw) return err(raw.error());
  return to_output(*raw);
}

Result<RawOutput, RunError> ScriptedRunner::output_whole(const std::string& program,
                                                         const Args& args, const Cwd& cwd) const {
  return run({program, args, cwd, std::nullopt, {}, "output_whole"});
}

Result<Output, RunError> ScriptedRunner::output_with_input(const std::string& program,
                                                           const Args& args, const Cwd& cwd,
                                                           std::string_view input) const {
  auto raw = run({program, args, cwd, std::string(input), {}, "output_with_input"});
  if (!raw) return err(raw.error());
  return to_output(*raw);
}

Result<ByteOutput, RunError> ScriptedRunner::output_bytes(
    const std::string& program, const Args& args, const Cwd& cwd,
    std::optional<std::string_view> input) const {
  std::optional<std::string> in;
  if (input) in = std::string(*input);
  auto raw = run({program, args, cwd, in, {}, "output_bytes"});
  if (!raw) return err(raw.error());
  return ByteOutput{raw->stdout_bytes, first_stderr_line(raw->stderr_text), raw->code};
}

Result<Output, RunError> ScriptedRunner::output_with_env(const std::string& program,
                                                         const Args& args, const Cwd& cwd,
                                                         const EnvChanges& env) const {
  auto raw = run({program, args, cwd, std::nullopt, env, "output_with_env"});
  if (!raw) return err(raw.error());
  return to_output(*raw);
}

Result<StatusOutput, RunError> ScriptedRunner::run_status(const std::string& program,
                                                          const Args& args,
                                                          const Cwd& cwd) const {
  auto raw = run({program, args, cwd, std::nullopt, {}, "run_status"});
  if (!raw) return err(raw.error());
  return StatusOutput{text::lossy_utf8(raw->stderr_text), raw->code};
}

Result<TimedOutput, RunError> ScriptedRunner::output_with_timeout(
    const std::string& program, const Args& args, const Cwd& cwd, std::chrono::nanoseconds) const {
  auto raw = run({program, args, cwd, std::nullopt, {}, "output_with_timeout"});
  if (!raw) return err(raw.error());
  return TimedOutput{raw->stdout_bytes + raw->stderr_text, raw->code};
}

Result<Output, RunError> ScriptedRunner::stream_lines(const std::string& program,
                                                      const Args& args, const Cwd& cwd,
                                                      const EnvChanges& env, char separator,
                                                      const RecordHandler& handler) const {
  auto raw = run({program, args, cwd, std::nullopt, env, "stream_lines"});
  if (!raw) return err(raw.error());
  std::string_view rest = raw->stdout_bytes;
  bool stopped = false;
  while (!rest.empty() && !stopped) {
    std::size_t at = rest.find(separator);
    std::string_view record = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    if (!record.empty()) stopped = handler(record);
  }
  return Output{"", first_stderr_line(raw->stderr_text), stopped ? 137 : raw->code};
}

}  // namespace qmr::testing
