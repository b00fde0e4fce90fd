/*
 * Turns a command into a RunCall that is stored and given to the script, then shapes the script's
 * raw answer as the command asked. Both run and stream go through answer(), so a call is in the
 * list even when the script returns an error.
 */
#include "core/text.h"
#include "tests/support/runners.h"

namespace qmr::testing {

RunCall call_of(const Command& cmd, bool streamed) {
  RunCall call{cmd.program, cmd.args, cmd.cwd, std::nullopt, cmd.env, cmd.keep, cmd.limit, streamed};
  if (cmd.input) call.input = std::string(*cmd.input);
  return call;
}

std::vector<RunCall> ScriptedRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

Result<RawOutput, RunError> ScriptedRunner::answer(RunCall call) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // Called after the lock is released, so a script may itself look at calls().
  return script_(call);
}

Result<RawOutput, RunError> ScriptedRunner::run(const Command& cmd) const {
  auto raw = answer(call_of(cmd, false));
  if (!raw) return raw;
  raw->stderr_text = text::lossy_utf8(raw->stderr_text);
  switch (cmd.keep) {
    case Keep::Text: raw->stdout_bytes = text::lossy_utf8(raw->stdout_bytes); break;
    case Keep::Bytes: break;
    case Keep::Status: raw->stdout_bytes.clear(); break;
    case Keep::Merged:
      // Standard error follows all of standard output: "a" and "b" give "ab", with no interleaving
      // by time.
      raw->stdout_bytes += raw->stderr_text;
      raw->stderr_text.clear();
      break;
  }
  return raw;
}

Result<RawOutput, RunError> ScriptedRunner::stream(const Command& cmd, char separator,
                                                   const RecordHandler& handler) const {
  auto raw = answer(call_of(cmd, true));
  if (!raw) return raw;
  std::string_view rest = raw->stdout_bytes;
  bool stopped = false;
  while (!rest.empty() && !stopped) {
    std::size_t at = rest.find(separator);
    std::string_view record = rest.substr(0, at);
    // A last record without a separator still counts, and empty ones are skipped: "a,,b" split at
    // ',' hands over "a" and "b". A handler that returns true ends the loop, and the code becomes
    // 137 whatever the script gave.
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    if (!record.empty()) stopped = handler(record);
  }
  return RawOutput{"", text::lossy_utf8(raw->stderr_text), stopped ? 137 : raw->code, false};
}

}  // namespace qmr::testing
