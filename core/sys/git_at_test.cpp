#include "core/sys/git_at.h"

#include <gtest/gtest.h>

#include "tests/support/runners.h"

namespace qmr::sys {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// Every port handed out runs git in its own folder with its own changes (the app's import
// line depends on its identity reaching the commit), whatever was handed out before.
TEST(RunnerGitAt, EachPortKeepsItsFolderAndChanges) {
  ScriptedRunner runner([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"main\n", "", 0};
  });
  const RunnerGitAt gits(runner);
  const auto first = gits.at("/a", {{"GIT_DIR", kUnsetEnv}, {"GIT_AUTHOR_NAME", "A"}});
  const auto second = gits.at("/b");
  EXPECT_EQ(second->head_name().value(), "main");
  EXPECT_EQ(first->head_name().value(), "main");
  EXPECT_EQ(first->folder(), "/a");

  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "git");
  EXPECT_EQ(calls[0].args, (Args{"-C", "/b", "symbolic-ref", "--short", "HEAD"}));
  EXPECT_TRUE(calls[0].env.empty());
  EXPECT_EQ(calls[1].args, (Args{"-C", "/a", "symbolic-ref", "--short", "HEAD"}));
  EXPECT_EQ(calls[1].env, (EnvChanges{{"GIT_DIR", kUnsetEnv}, {"GIT_AUTHOR_NAME", "A"}}));
}

}  // namespace
}  // namespace qmr::sys
