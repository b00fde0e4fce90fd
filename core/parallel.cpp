/*
 * Spreads numbered tasks over threads that draw their indexes from one shared counter, the calling
 * thread among them. A failure moves the counter to the end, and the first exception kept is
 * rethrown once the started threads are joined.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qmr {

void run_all(std::size_t n, uint64_t bytes, const std::function<void(std::size_t)>& task) {
  constexpr uint64_t kBytesPerThread = 4u << 20;
  // One thread more than the whole 4 MiB units in `bytes`: 10 MiB allows 3, fewer when tasks or
  // cores are fewer. An unknown core count, reported as 0, counts as one.
  std::size_t threads = std::min<std::size_t>({n, std::max(1u, std::thread::hardware_concurrency()),
                                               static_cast<std::size_t>(bytes / kBytesPerThread) + 1});
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) task(i);
    } catch (...) {
      next = n;
      std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      started.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  run();
  for (std::thread& t : started) t.join();
  if (failed) std::rethrow_exception(failed);
}

void share_one_allocator_arena() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace qmr
