// A program that ends can end the limited runs it is waiting for.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/sys/limited_runs.h"
#include "core/sys/runner.h"

namespace qmr {
namespace {

TEST(LimitedRunsAtExit, KillingThemEndsEachRunAsItsChildEnds) {
  std::atomic<bool> finished{false};
  std::optional<Result<RawOutput, RunError>> run;
  std::thread waiting([&] {
    Command cmd{"sh", {"-c", "sleep 30 & sleep 30"}};
    cmd.limit = std::chrono::seconds(120);
    run = system_runner().run(cmd);
    finished = true;
  });
  // The run may not have started yet: ask until it has ended.
  while (!finished) {
    kill_limited_runs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waiting.join();
  ASSERT_TRUE(run && run->ok());
  EXPECT_FALSE((*run)->timed_out);
  EXPECT_EQ((*run)->code, 128 + 9);
  // Nothing is left to end, and asking again is harmless.
  kill_limited_runs();
}

}  // namespace
}  // namespace qmr
