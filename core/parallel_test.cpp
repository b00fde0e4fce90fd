/*
 * Checks that run_all runs each index once and hands a task's exception back, both with a byte
 * count that keeps it on the caller's thread and with one that allows more.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qmr {
namespace {

TEST(RunAll, EveryTaskOnceWhetherOnOneThreadOrMany) {
  for (uint64_t bytes : {uint64_t{0}, uint64_t{1} << 40}) {
    std::vector<std::atomic<int>> runs(1000);
    std::mutex lock;
    std::set<std::thread::id> threads;
    run_all(runs.size(), bytes, [&](std::size_t i) {
      runs[i]++;
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    if (bytes == 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
  run_all(0, uint64_t{1} << 40, [](std::size_t) { FAIL() << "no task to run"; });
}

TEST(RunAll, AFailureReachesTheCallerAndStopsWhatHasNotBegun) {
  for (uint64_t bytes : {uint64_t{0}, uint64_t{1} << 40}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(run_all(1000, bytes,
                         [&](std::size_t i) {
                           ran++;
                           if (i == 3) throw std::runtime_error("bad chunk");
                         }),
                 std::runtime_error);
    if (bytes == 0) {
      // A single thread takes the indexes in order: 0, 1, 2 and 3 run, and the throw at 3 ends the
      // loop. With more threads the count can vary, so it is not checked.
      EXPECT_EQ(ran.load(), 4);
    }
  }
}

}  // namespace
}  // namespace qmr
