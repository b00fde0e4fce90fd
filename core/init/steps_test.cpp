/*
 * Checks the report line for one prerequisite against a scripted runner that gives a canned answer
 * and records its calls, so no real tool is started.
 */
#include "core/init/steps.h"

#include <gtest/gtest.h>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

TEST(ToolVersionLine, EachToolsVersionAsItPrintsIt) {
  const struct {
    std::string tool;
    // The answer only fills the parentheses: exit code 1 with an empty first string still gives ok
    // and shows "gh: old", the first line of the second string, while a run error leaves them
    // empty.
    Result<RawOutput, RunError> answer;
    std::string line;
  } cases[] = {
      {"tmux", RawOutput{"tmux 3.3a\n", "", 0}, "  ok   tmux (tmux 3.3a)\n"},
      {"tmux", RawOutput{"tmux 3.3", "", 0, true}, "  ok   tmux ()\n"},
      {"git", RawOutput{"git version 2.39.5\nmore\n", "", 0}, "  ok   git (git version 2.39.5)\n"},
      {"gh", RawOutput{"", "gh: old\nsecond\n", 1}, "  ok   gh (gh: old)\n"},
      {"gh", err(RunError{RunError::Kind::NotFound, "gh", ""}), "  ok   gh ()\n"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const RunCall&) { return c.answer; });
    EXPECT_EQ(tool_version_line(c.tool, true, runner), c.line) << c.tool;
    // Must stop the test on failure, because calls()[0] below needs an entry.
    ASSERT_EQ(runner.calls().size(), 1u);
    const RunCall call = runner.calls()[0];
    EXPECT_EQ(call.program, c.tool);
    EXPECT_EQ(call.args, Args{c.tool == "tmux" ? "-V" : "--version"});
    // Only tmux is bounded: a stuck tmux must not hold up the report.
    EXPECT_EQ(call.limit.has_value(), c.tool == "tmux") << c.tool;
  }
  // With found false the tool must not be run, so this answer goes unused.
  ScriptedRunner none([](const RunCall&) -> Result<RawOutput, RunError> { return RawOutput{}; });
  EXPECT_EQ(tool_version_line("tmux", false, none), "  MISSING tmux \u2014 install it first\n");
  EXPECT_TRUE(none.calls().empty());
}

}  // namespace
}  // namespace qmr
