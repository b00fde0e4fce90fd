// The polls end with the app, also when a pass is waiting for a child.
#include "app/core/desktop/poll_threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/sys/limited_runs.h"
#include "core/sys/runner.h"

namespace qmr::app {
namespace {

TEST(PollThreadsAtExit, ARunningPassGivesUpItsChildren) {
  PollThreads polls;
  std::atomic<int> passes{0};
  std::atomic<bool> started{false};
  std::atomic<int> codes_seen{0};
  std::atomic<int> last_code{-1};
  // Each pass runs two children one after the other, as a snapshot of two projects does.
  auto pass = [&] {
    ++passes;
    for (int i = 0; i < 2; ++i) {
      started = true;
      Command cmd{"sleep", {"5"}};
      cmd.limit = std::chrono::seconds(60);
      auto run = system_runner().run(cmd);
      ASSERT_TRUE(run.ok());
      last_code = run->code;
      ++codes_seen;
    }
  };
  ASSERT_TRUE(polls.start("test-poll", std::chrono::hours(1), pass).ok());
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  polls.stop(kill_limited_runs);
  // Both children were killed, none ran its five seconds out, and no second pass began.
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(codes_seen, 2);
  EXPECT_EQ(last_code, 128 + 9);
}

TEST(PollThreadsAtExit, StoppingWithoutAStepStillWaitsForThePass) {
  PollThreads polls;
  std::atomic<bool> in_pass{false}, finished{false};
  ASSERT_TRUE(polls
                  .start("test-poll", std::chrono::hours(1),
                         [&] {
                           in_pass = true;
                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                           finished = true;
                         })
                  .ok());
  while (!in_pass) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  polls.stop();
  EXPECT_TRUE(finished);
  polls.stop();  // idempotent
}

}  // namespace
}  // namespace qmr::app
