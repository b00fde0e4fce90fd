#include "core/text.h"
#include "tests/support/runners.h"

namespace qmr::testing {
namespace {

std::string first_stderr_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

EnvChanges EnvRunner::with(const EnvChanges& more) const {
  EnvChanges all = env_;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

Result<Output, RunError> EnvRunner::output(const std::string& program, const Args& args,
                                           const Cwd& cwd) const {
  return output_with_env(program, args, cwd, {});
}

Result<Output, RunError> EnvRunner::output_with_input(const std::string& program,
                                                      const Args& args, const Cwd& cwd,
                                                      std::string_view input) const {
  auto raw = spawn_collect(program, args, cwd, input, false, env_);
  if (!raw) return err(raw.error());
  return Output{text::lossy_utf8(raw->stdout_bytes), first_stderr_line(raw->stderr_text),
                raw->code};
}

Result<ByteOutput, RunError> EnvRunner::output_bytes(const std::string& program,
                                                     const Args& args, const Cwd& cwd,
                                                     std::optional<std::string_view> input) const {
  auto raw = spawn_collect(program, args, cwd, input, false, env_);
  if (!raw) return err(raw.error());
  return ByteOutput{std::move(raw->stdout_bytes), first_stderr_line(raw->stderr_text), raw->code};
}

Result<Output, RunError> EnvRunner::output_with_env(const std::string& program, const Args& args,
                                                    const Cwd& cwd, const EnvChanges& env) const {
  auto raw = spawn_collect(program, args, cwd, std::nullopt, false, with(env));
  if (!raw) return err(raw.error());
  return Output{text::lossy_utf8(raw->stdout_bytes), first_stderr_line(raw->stderr_text),
                raw->code};
}

Result<StatusOutput, RunError> EnvRunner::run_status(const std::string& program,
                                                     const Args& args, const Cwd& cwd) const {
  auto raw = spawn_collect(program, args, cwd, std::nullopt, true, env_);
  if (!raw) return err(raw.error());
  return StatusOutput{std::move(raw->stderr_text), raw->code};
}

Result<TimedOutput, RunError> EnvRunner::output_with_timeout(const std::string& program,
                                                             const Args& args, const Cwd& cwd,
                                                             std::chrono::nanoseconds limit) const {
  return system_runner().output_with_timeout(program, args, cwd, limit);
}

Result<Output, RunError> EnvRunner::stream_lines(const std::string& program, const Args& args,
                                                 const Cwd& cwd, const EnvChanges& env,
                                                 char separator,
                                                 const RecordHandler& handler) const {
  return system_runner().stream_lines(program, args, cwd, with(env), separator, handler);
}

}  // namespace qmr::testing
