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

Result<RawOutput, RunError> RecordingRunner::run(const Command& cmd) const {
  note(call_of(cmd, false));
  return inner_.run(cmd);
}

Result<RawOutput, RunError> RecordingRunner::stream(const Command& cmd, char separator,
                                                    const RecordHandler& handler) const {
  note(call_of(cmd, true));
  return inner_.stream(cmd, separator, handler);
}

}  // namespace qmr::testing
