#include "core/session/state.h"

#include <gtest/gtest.h>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// git answers for a worktree on branch "feature" with two unpushed commits and one
// changed file; gh as each case says.
Result<RawOutput, RunError> git_answer(const RunCall& c) {
  const std::string& word = c.args.at(2);
  if (word == "symbolic-ref") return RawOutput{"feature\n", "", 0};
  if (word == "log" && c.args.at(3) == "HEAD") return RawOutput{"abc one\ndef two\n", "", 0};
  if (word == "log") return RawOutput{"Add the thing\n", "", 0};
  if (word == "status") return RawOutput{" M a.txt\n", "", 0};
  if (word == "ls-remote") return RawOutput{"1234\trefs/claims/issue-12\n", "", 0};
  return RawOutput{"", "", 1};
}

std::string text_with(const std::function<Result<RawOutput, RunError>(const RunCall&)>& gh) {
  ScriptedRunner runner([&](const RunCall& c) -> Result<RawOutput, RunError> {
    if (c.program == "gh") {
      EXPECT_EQ(c.cwd, "/p/app/.worktrees/app-developer");
      return gh(c);
    }
    return git_answer(c);
  });
  return state_file_text(runner, "/p/app/.worktrees/app-developer", "developer");
}

const char* const kGitLines =
    "## State (collected by qmr, not reported by the session)\n"
    "\n"
    "role:          developer\n"
    "worktree:      app-developer\n"
    "branch:        feature\n"
    "commits ahead: 2  last: \"Add the thing\"\n"
    "uncommitted:   1 file(s)\n";

TEST(StateFile, EveryQuestionAnswersOrSaysItCouldNotAsk) {
  EXPECT_EQ(text_with([](const RunCall& c) -> Result<RawOutput, RunError> {
              return err(RunError{RunError::Kind::NotFound, c.program, ""});
            }),
            std::string(kGitLines) +
                "open PR:       could not ask: gh is not installed\n"
                "claim held:    could not ask\n"
                "hold:          could not ask\n");

  EXPECT_EQ(text_with([](const RunCall&) -> Result<RawOutput, RunError> {
              return RawOutput{"", "", 0};
            }),
            std::string(kGitLines) +
                "open PR:       none\n"
                "claim held:    none\n"
                "hold:          none\n");

  EXPECT_EQ(text_with([](const RunCall& c) -> Result<RawOutput, RunError> {
              if (c.args[0] == "pr") {
                EXPECT_EQ(c.args[3], "feature");
                return RawOutput{"31\tfalse\tcloses #x, then Closes #12 for real\n", "", 0};
              }
              EXPECT_EQ(c.args[2], "12");
              return RawOutput{"closed\n", "", 0};
            }),
            std::string(kGitLines) +
                "open PR:       #31 (ready) \u2014 closes #12\n"
                "claim held:    refs/claims/issue-12\n"
                "hold:          #12 is closed \u2014 read why on the issue before doing anything\n");

  EXPECT_EQ(text_with([](const RunCall& c) -> Result<RawOutput, RunError> {
              if (c.args[0] == "pr") return RawOutput{"31\ttrue\tcloses #12\n", "", 0};
              return RawOutput{"true\n", "", 0};
            }),
            std::string(kGitLines) +
                "open PR:       #31 (draft) \u2014 closes #12\n"
                "claim held:    refs/claims/issue-12\n"
                "hold:          #12 is on hold (needs-decision) \u2014 wait for the human's answer\n");

  EXPECT_EQ(text_with([](const RunCall&) -> Result<RawOutput, RunError> {
              return RawOutput{"", "HTTP 401: Bad credentials\nmore", 1};
            }),
            std::string(kGitLines) +
                "open PR:       could not ask: HTTP 401: Bad credentials\n"
                "claim held:    could not ask\n"
                "hold:          could not ask\n");
}

TEST(StateFile, GitThatCannotAnswer) {
  ScriptedRunner runner([](const RunCall& c) -> Result<RawOutput, RunError> {
    if (c.program == "gh") return RawOutput{"", "", 0};
    if (c.args.at(2) == "rev-parse") return RawOutput{"abc1234\n", "", 0};
    if (c.args.at(2) == "log" && c.args.at(3) == "-1") return RawOutput{"", "", 0};
    if (c.args.at(2) == "log") return RawOutput{"", "", 0};
    return RawOutput{"", "fatal", 128};
  });
  testing::Isolated iso;
  const std::string wt = iso.path("wt");
  testing::make_dirs(wt + "/.agents");
  ASSERT_TRUE(write_state_file(runner, wt, "reviewer"));
  EXPECT_EQ(testing::read_file(wt + "/.agents/state.md"),
            "## State (collected by qmr, not reported by the session)\n"
            "\n"
            "role:          reviewer\n"
            "worktree:      wt\n"
            "branch:        abc1234\n"
            "commits ahead: 0  last: \"could not ask\"\n"
            "uncommitted:   could not ask\n"
            "open PR:       none\n"
            "claim held:    none\n"
            "hold:          none\n");
}

}  // namespace
}  // namespace qmr
