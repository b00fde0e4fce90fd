/*
 * Compares the complete state file text for the answers that git and gh may give. The first test
 * uses a real repository with a bare origin and scripts only gh, so branch, commit count and claim
 * come from git itself. The second scripts both programs to reach git failures, and goes through
 * write_state_file to read the result back from disk. Exact comparison means that a changed label,
 * padding or wording must be changed here too.
 */
#include "core/session/state.h"

#include <gtest/gtest.h>

#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// A member's worktree on branch "feature" with two commits origin lacks and one changed
// file; origin holds the claim refs/claims/issue-12.
struct Member {
  // Members are initialised in the order declared, and each of the later ones needs an earlier
  // one: the path and the environment come from iso, and git is built from the runner and the
  // path. Reordering them would use members not yet built.
  testing::Isolated iso;
  std::string worktree = iso.path("app-developer");
  testing::EnvRunner runner{iso.env()};
  sys::RunnerGit git{runner, worktree};

  // The order of steps makes the expected numbers. Only "first" is pushed, so the two commits made
  // on feature afterwards are the ones that origin lacks, and the last write is left uncommitted.
  Member() {
    const std::string origin = iso.path("origin.git");
    testing::init_bare(iso, origin);
    testing::init_repo(iso, worktree);
    testing::commit_file(iso, worktree, "a.txt", "a\n", "first");
    testing::git_in(iso, worktree, {"remote", "add", "origin", origin});
    // One push creates both main and the claim ref on origin, each pointing to the first commit.
    testing::git_in(iso, worktree, {"push", "-q", "origin", "main", "HEAD:refs/claims/issue-12"});
    testing::git_in(iso, worktree, {"checkout", "-q", "-b", "feature"});
    testing::commit_file(iso, worktree, "b.txt", "b\n", "one");
    testing::commit_file(iso, worktree, "c.txt", "c\n", "Add the thing");
    // Overwrites a file that is already committed, which gives the one changed file.
    testing::write_file(worktree + "/a.txt", "changed\n");
  }
};

// The state file of that member, gh answering as `gh` says.
std::string text_with(const Member& member,
                      const std::function<Result<RawOutput, RunError>(const RunCall&)>& gh) {
  // Answers for gh alone. The git questions go through the member's own runner, so a git command
  // arriving here would fail the program check.
  ScriptedRunner runner([&](const RunCall& c) -> Result<RawOutput, RunError> {
    EXPECT_EQ(c.program, "gh");
    EXPECT_EQ(c.cwd, member.worktree);
    return gh(c);
  });
  return state_file_text(runner, member.git, "developer");
}

// The same for every row below, since gh's answers affect only the three lines after these.
const char* const kGitLines =
    "## State (collected by qmr, not reported by the session)\n"
    "\n"
    "role:          developer\n"
    "worktree:      app-developer\n"
    "branch:        feature\n"
    "commits ahead: 2  last: \"Add the thing\"\n"
    "uncommitted:   1 file(s)\n";

TEST(StateFile, EveryQuestionAnswersOrSaysItCouldNotAsk) {
  const Member member;
  // A gh that ran well and printed nothing: as an answer to the list it means no open pull
  // request. Rows that never reach the issue question use it as a filler for view.
  const RawOutput none{"", "", 0};
  // The rows cover gh not being installed, no pull request, each of the three hold answers, and a
  // gh that ran but failed, of whose error only the first line is kept.
  const struct {
    Result<RawOutput, RunError> pr;    // gh's answer to the list of the branch's open PRs
    std::string issue;                 // the issue gh is then asked about, if any
    Result<RawOutput, RunError> view;  // and its answer
    std::string lines;                 // the file's last three lines
  } cases[] = {
      {err(RunError{RunError::Kind::NotFound, "gh", ""}), "", none,
       "open PR:       could not ask: gh is not installed\n"
       "claim held:    could not ask\n"
       "hold:          could not ask\n"},
      {none, "", none,
       "open PR:       none\n"
       "claim held:    none\n"
       "hold:          none\n"},
      {RawOutput{"31\tfalse\tcloses #x, then Closes #12 for real\n", "", 0}, "12",
       RawOutput{"closed\n", "", 0},
       "open PR:       #31 (ready) \u2014 closes #12\n"
       "claim held:    refs/claims/issue-12\n"
       "hold:          #12 is closed \u2014 read why on the issue before doing anything\n"},
      {RawOutput{"31\ttrue\tcloses #12\n", "", 0}, "12", RawOutput{"true\n", "", 0},
       "open PR:       #31 (draft) \u2014 closes #12\n"
       "claim held:    refs/claims/issue-12\n"
       "hold:          #12 is on hold (needs-decision) \u2014 wait for the human's answer\n"},
      // Origin holds no claim of #13.
      {RawOutput{"32\tfalse\tcloses #13\n", "", 0}, "13", RawOutput{"false\n", "", 0},
       "open PR:       #32 (ready) \u2014 closes #13\n"
       "claim held:    none\n"
       "hold:          #13 is not on hold\n"},
      {RawOutput{"", "HTTP 401: Bad credentials\nmore", 1}, "", none,
       "open PR:       could not ask: HTTP 401: Bad credentials\n"
       "claim held:    could not ask\n"
       "hold:          could not ask\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_with(member,
                        [&](const RunCall& call) -> Result<RawOutput, RunError> {
                          // Tells the two gh calls apart by their first argument. The list must be
                          // asked for the branch that git reported, here "feature".
                          if (call.args.at(0) == "pr") {
                            EXPECT_EQ(call.args.at(3), "feature");
                            return c.pr;
                          }
                          // Where the row names no issue, a question about one would fail this
                          // comparison, as its number is never empty.
                          EXPECT_EQ(call.args.at(2), c.issue);
                          return c.view;
                        }),
              std::string(kGitLines) + c.lines)
        << c.lines;
  }
}

// With the remaining git commands failing, the branch line shows the abbreviated hash that
// rev-parse gives, while the changed files read "could not ask".
TEST(StateFile, GitThatCannotAnswer) {
  ScriptedRunner runner([](const RunCall& c) -> Result<RawOutput, RunError> {
    if (c.program == "gh") return RawOutput{"", "", 0};
    if (c.args.at(2) == "rev-parse") return RawOutput{"abc1234\n", "", 0};
    // The same empty output is read in two ways: for the last subject it means no answer, for the
    // list of unpushed commits it means 0.
    if (c.args.at(2) == "log" && c.args.at(3) == "-1") return RawOutput{"", "", 0};
    if (c.args.at(2) == "log") return RawOutput{"", "", 0};
    return RawOutput{"", "fatal", 128};
  });
  testing::Isolated iso;
  const std::string wt = iso.path("wt");
  // The folder is made beforehand, as the write under test puts state.md into it.
  testing::make_dirs(wt + "/.agents");
  ASSERT_TRUE(write_state_file(runner, sys::RunnerGit(runner, wt), "reviewer"));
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
