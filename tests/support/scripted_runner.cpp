#include "tests/support/scripted_runner.h"

#include <utility>

#include "core/text.h"

namespace qmr::testing {
namespace {

// Only the first line of standard error, a CR before its LF removed, as a real run gives.
std::string stderr_first_line(const std::string& err) {
  std::string line = err.substr(0, err.find('\n'));
  if (line.size() < err.size() && !line.empty() && line.back() == '\r') line.pop_back();
  return text::lossy_utf8(line);
}

}  // namespace

RunReply RunReply::exit(int code, std::string out, std::string err) {
  RunReply r;
  r.code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

RunReply RunReply::not_found(const std::string& program) {
  RunReply r;
  r.error = RunError{RunError::Kind::NotFound, program, {}};
  return r;
}

RunReply RunReply::io(std::string message) {
  RunReply r;
  r.error = RunError{RunError::Kind::Io, {}, std::move(message)};
  return r;
}

ScriptedRunner& ScriptedRunner::on(Rule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
  return *this;
}

ScriptedRunner& ScriptedRunner::on(std::string program, Args args_prefix, RunReply reply) {
  return on([program = std::move(program), prefix = std::move(args_prefix),
             reply = std::move(reply)](const RunCall& call) -> std::optional<RunReply> {
    if (call.program != program || call.args.size() < prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (call.args[i] != prefix[i]) return std::nullopt;
    }
    return reply;
  });
}

std::vector<RunCall> ScriptedRunner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<RunCall> ScriptedRunner::calls_of(const std::string& program) const {
  std::vector<RunCall> out;
  for (auto& c : calls()) {
    if (c.program == program) out.push_back(c);
  }
  return out;
}

RunReply ScriptedRunner::answer(RunCall call) const {
  std::vector<Rule> rules;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    rules = rules_;
  }
  // Rules run unlocked so that a rule may itself look at the calls.
  for (auto& rule : rules) {
    if (auto reply = rule(call)) {
      if (reply->error && reply->error->kind == RunError::Kind::NotFound) {
        reply->error->program = call.program;
      }
      return *reply;
    }
  }
  return RunReply::not_found(call.program);
}

Result<Output, RunError> ScriptedRunner::output(const std::string& program, const Args& args,
                                                const Cwd& cwd) const {
  RunReply r = answer({"output", program, args, cwd, std::nullopt, {}, false});
  if (r.error) return err(*r.error);
  return Output{text::lossy_utf8(r.out), stderr_first_line(r.err), r.code};
}

Result<Output, RunError> ScriptedRunner::output_with_input(const std::string& program,
                                                           const Args& args, const Cwd& cwd,
                                                           std::string_view input) const {
  RunReply r = answer({"output_with_input", program, args, cwd, std::string(input), {}, false});
  if (r.error) return err(*r.error);
  return Output{text::lossy_utf8(r.out), stderr_first_line(r.err), r.code};
}

Result<ByteOutput, RunError> ScriptedRunner::output_bytes(
    const std::string& program, const Args& args, const Cwd& cwd,
    std::optional<std::string_view> input) const {
  std::optional<std::string> in;
  if (input) in = std::string(*input);
  RunReply r = answer({"output_bytes", program, args, cwd, in, {}, false});
  if (r.error) return err(*r.error);
  return ByteOutput{r.out, stderr_first_line(r.err), r.code};
}

Result<Output, RunError> ScriptedRunner::output_with_env(const std::string& program,
                                                         const Args& args, const Cwd& cwd,
                                                         const EnvChanges& env) const {
  RunReply r = answer({"output_with_env", program, args, cwd, std::nullopt, env, false});
  if (r.error) return err(*r.error);
  return Output{text::lossy_utf8(r.out), stderr_first_line(r.err), r.code};
}

Result<StatusOutput, RunError> ScriptedRunner::run_status(const std::string& program,
                                                          const Args& args,
                                                          const Cwd& cwd) const {
  RunReply r = answer({"run_status", program, args, cwd, std::nullopt, {}, true});
  if (r.error) return err(*r.error);
  return StatusOutput{text::lossy_utf8(r.err), r.code};
}

Result<TimedOutput, RunError> ScriptedRunner::output_with_timeout(
    const std::string& program, const Args& args, const Cwd& cwd,
    std::chrono::nanoseconds) const {
  RunReply r = answer({"output_with_timeout", program, args, cwd, std::nullopt, {}, false});
  if (r.error) return err(*r.error);
  return TimedOutput{r.out + r.err, r.code};
}

Result<Output, RunError> ScriptedRunner::stream_lines(const std::string& program,
                                                      const Args& args, const Cwd& cwd,
                                                      const EnvChanges& env, char separator,
                                                      const RecordHandler& handler) const {
  RunReply r = answer({"stream_lines", program, args, cwd, std::nullopt, env, false});
  if (r.error) return err(*r.error);
  // Records in order, never an empty one, until the handler asks to stop.
  std::string_view rest = r.out;
  while (!rest.empty()) {
    std::size_t end = rest.find(separator);
    std::string_view record = rest.substr(0, end);
    if (!record.empty() && handler(record)) break;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Output{{}, stderr_first_line(r.err), r.code};
}

}  // namespace qmr::testing
