/*
 * Writes each run into a list guarded by a mutex and returns the inner runner's answer unchanged.
 * Plain runs, streams and detached starts are noted before they are handed on, so a run that fails
 * is in the list too. A conversation is wrapped in an object that adds the text of its turns to
 * one entry. That object refers back to the recorder, which must therefore outlive it.
 */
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
    // For {"-C", "/r", "log"} i ends at 2 and "log" is compared. A "-C" with nothing after it is
    // not a pair and stays.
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

class RecordingRunner::Recorded final : public Conversation {
 public:
  Recorded(const RecordingRunner& runner, std::size_t call, std::unique_ptr<Conversation> inner)
      : runner_(runner), call_(call), inner_(std::move(inner)) {}
  Result<Unit, RunError> turn(std::string_view input, const Heard& heard) override {
    {
      // Held only for the note: `heard` may call calls() during the inner turn, and this mutex
      // cannot be locked twice by one thread.
      std::lock_guard<std::mutex> lock(runner_.mutex_);
      // After clear() the index can lie past the end; the turn then goes on unrecorded.
      if (call_ < runner_.calls_.size()) {
        auto& recorded = runner_.calls_[call_].input;
        recorded = recorded.value_or("") + std::string(input);
      }
    }
    return inner_->turn(input, heard);
  }
  Result<RawOutput, RunError> end() override { return inner_->end(); }

 private:
  const RecordingRunner& runner_;
  std::size_t call_;
  std::unique_ptr<Conversation> inner_;
};

Result<std::unique_ptr<Conversation>, RunError> RecordingRunner::converse(const Command& cmd) const {
  auto inner = inner_.converse(cmd);
  if (inner && !*inner) return inner;  // none: its turns come as runs, recorded as such
  std::size_t call = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index rather than a pointer, because later calls can make the vector move its elements.
    call = calls_.size();
    calls_.push_back(call_of(cmd, false));
  }
  if (!inner) return inner;
  return std::unique_ptr<Conversation>(std::make_unique<Recorded>(*this, call, std::move(*inner)));
}

Result<Unit, RunError> RecordingRunner::start_detached(const Command& cmd) const {
  note(call_of(cmd, false));
  return inner_.start_detached(cmd);
}

}  // namespace qmr::testing
