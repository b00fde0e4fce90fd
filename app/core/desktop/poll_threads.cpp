/*
 * Runs each poll on its own thread until stop ends them all. One mutex guards the stop flag, the
 * count of running passes and the thread list, and it is released while a pass runs, so passes can
 * overlap and stop can get in.
 */
#include "app/core/desktop/poll_threads.h"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "core/sys/console.h"

namespace qmr::app {

Result<Unit, std::string> PollThreads::start(const std::string& name, std::chrono::milliseconds interval,
                                             std::function<void()> pass) {
  auto body = [this, name, interval, pass = std::move(pass)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
      ++in_pass_;
      hold.unlock();
      // One failed pass must not end the poll: it is logged and the next one runs.
      try {
        pass();
      } catch (const std::exception& e) {
        sys::err_line("quillmere: " + name + ": a pass failed: " + e.what());
      } catch (...) {
        sys::err_line("quillmere: " + name + ": a pass failed");
      }
      hold.lock();
      if (--in_pass_ == 0) passes_done_.notify_all();
      // The flag is tested before sleeping, so a stop that came during the pass is not missed, and
      // a stray wake-up starts no early pass.
      wake_.wait_for(hold, interval, [&] { return stopping_; });
    }
  };
  std::lock_guard<std::mutex> hold(lock_);
  // Checked under the lock, so no thread can join the list after stop has taken it.
  if (stopping_) return err(std::string("the app is ending"));
  try {
    threads_.emplace_back(std::move(body));
  } catch (const std::system_error& e) {
    return err(std::string(e.what()));
  }
  return Unit{};
}

void PollThreads::stop(const std::function<void()>& while_waiting) {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> hold(lock_);
    stopping_ = true;
    threads.swap(threads_);
    wake_.notify_all();
    if (while_waiting) {
      // With the flag set no new pass can begin, so this count only falls. The lock is released
      // around the callback so that passes can finish meanwhile.
      while (in_pass_ > 0) {
        hold.unlock();
        while_waiting();
        hold.lock();
        passes_done_.wait_for(hold, std::chrono::milliseconds(50), [&] { return in_pass_ == 0; });
      }
    }
  }
  // Joined without the lock, which each thread needs to take once more before it can end.
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace qmr::app
