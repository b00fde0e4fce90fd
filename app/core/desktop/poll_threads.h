#pragma once
// The app's background polls as threads: each runs its pass, sleeps its interval and runs
// again until the app ends, when every thread is woken, stopped and joined.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace qmr::app {

class PollThreads {
 public:
  PollThreads() = default;
  ~PollThreads() { stop(); }
  PollThreads(const PollThreads&) = delete;
  PollThreads& operator=(const PollThreads&) = delete;

  // Starts `pass` on a thread named `name` (cut to the 15 bytes the system keeps), first at
  // once, then every `interval`. Answers the system's reason when no thread could start.
  Result<Unit, std::string> start(const std::string& name, std::chrono::milliseconds interval,
                                  std::function<void()> pass);
  // Wakes every thread from its sleep and waits for its pass to end. Idempotent.
  // `while_waiting`, when given, runs at once and then every 50 ms until every pass has
  // ended: the app gives up the children a pass still waits for, however many it starts.
  void stop(const std::function<void()>& while_waiting = {});

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int in_pass_ = 0;
  std::condition_variable passes_done_;
  std::vector<std::thread> threads_;
};

}  // namespace qmr::app
