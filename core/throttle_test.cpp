/*
 * Tests the cap on open pull requests at two levels: the parsers on plain text, and the whole
 * decision with tmux, git and gh replaced by scripted answers. The CapCheck fixture holds those
 * answers in fields, and a test changes a field between checks to move the decision to another
 * outcome. The project folder, its worktrees and AGENTS.md are real files, because the check reads
 * them from disk. The recorded calls show which programs were asked, and so how far a check went.
 */
#include "core/throttle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

TEST(Throttle, CapValues) {
  // 999999999 is the largest cap; one more needs a tenth digit and is refused. An empty optional
  // means the line must read as NotACap, not as a missing line.
  const struct {
    const char* line;
    std::optional<std::uint32_t> cap;
  } cases[] = {
      {"max-open-prs: 3 # three at most", 3}, {"max-open-prs:3", 3},
      {"max-open-prs: 999999999", 999999999}, {"max-open-prs: 0", std::nullopt},
      {"max-open-prs: 03", std::nullopt},     {"max-open-prs:", std::nullopt},
      {"max-open-prs: +5", std::nullopt},     {"max-open-prs: ten", std::nullopt},
      {"max-open-prs: 1000000000", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reading = cap_from_line(c.line);
    if (c.cap) {
      ASSERT_TRUE(std::holds_alternative<Cap>(reading)) << c.line;
      EXPECT_EQ(std::get<Cap>(reading).value, *c.cap);
    } else {
      EXPECT_TRUE(std::holds_alternative<NotACap>(reading)) << c.line;
    }
  }
}

TEST(Throttle, AgentBranchesAndCount) {
  for (const char* b : {"app-developer", "app-developer-2", "app-developer-x"})
    EXPECT_TRUE(is_developer_branch("app", b)) << b;
  for (const char* b : {"app-developer-", "app-developers", "app-reviewer", "x-developer"})
    EXPECT_FALSE(is_developer_branch("app", b)) << b;

  // Two lines count. The blank one is skipped, "feature" is another branch, and "app-developer-"
  // has nothing after its hyphen, so its earlier date must not become the oldest. Tabs and
  // repeated spaces around the fields are dropped.
  auto count = count_agent_prs_in(
      "app",
      "app-developer 2026-05-02T10:00:00Z\n"
      "  \n"
      "feature 2026-01-01T00:00:00Z\n"
      "\tapp-developer-2   2026-04-01T09:00:00Z \n"
      "app-developer-\t2026-01-01T00:00:00Z\n\n");
  EXPECT_EQ(count.count, 2u);
  EXPECT_EQ(count.oldest, "2026-04-01T09:00:00Z");
  EXPECT_FALSE(count.incomplete);

  std::string many;
  // Only 150 of the 200 lines are agent branches, which shows that the listing's full length, not
  // the agent count, marks it incomplete.
  for (int i = 0; i < 200; ++i) many += (i < 150 ? "app-developer-" : "other-") + std::to_string(i) + " t\n";
  auto full = count_agent_prs_in("app", many);
  EXPECT_EQ(full.count, 150u);
  EXPECT_TRUE(full.incomplete);
}

// A project with a cap line and developer worktrees; tmux, git and gh answered by script.
class CapCheck : public ::testing::Test {
 protected:
  // There is no worktree for "app-developer-3", so check("3") stands for a new member, while
  // check("") stands for the one whose pane is listed by default.
  void SetUp() override {
    testing::make_dirs(project + "/.worktrees/app-developer");
    testing::make_dirs(project + "/.worktrees/app-developer-2");
    testing::make_dirs(project + "/.worktrees/app-reviewer");
    testing::write_file(project + "/AGENTS.md", "# App\nmax-open-prs: 2\n");
  }
  // Reads the fields at the time of each call, so a change made in a test takes effect at the next
  // check.
  Result<RawOutput, RunError> answer(const RunCall& call) {
    if (call.program == "tmux") return RawOutput{panes, "", panes_code};
    // An empty origin is answered with a failing exit code, as from a repository that has no such
    // remote.
    if (call.program == "git") return RawOutput{origin, "", origin.empty() ? 2 : 0};
    if (call.program == "gh") {
      if (gh_missing) return err(RunError{RunError::Kind::NotFound, "gh", {}});
      return RawOutput{prs, gh_err, gh_code};
    }
    // A program the script does not know is reported as not installed, so an unexpected command
    // cannot quietly succeed.
    return err(RunError{RunError::Kind::NotFound, call.program, {}});
  }
  CapOutcome check(std::string_view suffix) {
    // The temporary git port lives until the end of this full expression, which covers the whole
    // check.
    return check_open_pr_cap(runner, sys::RunnerGit(runner, project), "app", suffix);
  }
  std::string warning(const CapOutcome& o) {
    auto* w = std::get_if<CapWarning>(&o);
    return w ? w->text : "(no warning)";
  }

  testing::Isolated iso;
  // Members are initialized in order of declaration, so this must stay after iso and before panes,
  // which is built from it.
  std::string project = iso.path("projects/app");
  std::string panes = "x" + project + "/.worktrees/app-developer\nx/elsewhere\n";
  int panes_code = 0;
  std::string origin = "git@github.com:owner/app.git\n";
  std::string prs = "app-developer t1\napp-developer-2 t2\n";
  std::string gh_err;
  int gh_code = 0;
  bool gh_missing = false;
  ScriptedRunner runner{[this](const RunCall& c) { return answer(c); }};
};

TEST_F(CapCheck, RefusedAtTheCapWhileAnotherDeveloperRuns) {
  // The default pane runs in app-developer, the new member is app-developer-3, and two listed
  // branches meet the cap of 2.
  auto outcome = check("3");
  ASSERT_TRUE(std::holds_alternative<Refusal>(outcome));
  const auto& r = std::get<Refusal>(outcome);
  EXPECT_EQ(r.code, "open-pr-cap");
  EXPECT_EQ(r.params, (Params{{"cap", "2"}, {"count", "2"}, {"repo", "app"}}));
  EXPECT_EQ(r.text,
            "qmr: app has 2 agent PRs open, at its cap (max-open-prs: 2 in AGENTS.md), and a "
            "developer session is already running — not starting another. Review the open PRs "
            "first; see docs/limits.md");
  auto calls = runner.calls();
  // tmux must be asked first and gh last, so that the network is reached only once another
  // developer is known to run.
  EXPECT_EQ(calls.at(0).args,
            (Args{"-u", "list-panes", "-s", "-t", "=qmr-app", "-F", "x#{pane_start_path}"}));
  EXPECT_EQ(calls.back().args,
            (Args{"pr", "list", "-R", "owner/app", "--state", "open", "--json",
                  "headRefName,createdAt", "--limit", "200", "--jq",
                  ".[] | \"\\(.headRefName) \\(.createdAt)\""}));
  EXPECT_EQ(calls.back().cwd, project);
}

TEST_F(CapCheck, TheRunningMemberItselfAndAFirstDeveloperGoOn) {
  // The only developer pane belongs to the member being started, so it is skipped and no other one
  // is left.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check("")));
  panes = "x/elsewhere\n";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check("3")));
  // Neither check above found another running developer, so neither had a reason to count pull
  // requests.
  for (const auto& c : runner.calls()) EXPECT_NE(c.program, "gh");
  // A failed pane listing means no warning either: without a session there is no other developer
  // to hold the start back.
  panes_code = 1;  // no session
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check("3")));
}

TEST_F(CapCheck, WhatCannotBeMeasuredWarns) {
  // Both panes give the bare mark with no path, which is how a tmux that lacks the field shows
  // itself.
  panes = "x\nx\n";
  EXPECT_EQ(warning(check("3")),
            "qmr: this tmux cannot tell which session runs in which worktree (pane_start_path "
            "needs tmux 3.3) — max-open-prs not checked for this start");
  // With a developer pane back in place, each change from here on lets the check get one step
  // further before it fails.
  panes = "x" + project + "/.worktrees/app-developer\n";
  origin = "https://gitlab.com/owner/app.git\n";
  EXPECT_EQ(warning(check("3")),
            "qmr: could not count open agent PRs (origin is not a GitHub remote) — starting "
            "anyway, max-open-prs: 2 unchecked");
  origin = "https://github.com/owner/app\n";
  gh_missing = true;
  EXPECT_EQ(warning(check("3")),
            "qmr: could not count open agent PRs (gh is not installed) — starting anyway, "
            "max-open-prs: 2 unchecked");
  gh_missing = false;
  gh_code = 4;
  gh_err = "HTTP 401: Bad credentials";
  EXPECT_EQ(warning(check("3")),
            "qmr: could not count open agent PRs (HTTP 401: Bad credentials) — starting anyway, "
            "max-open-prs: 2 unchecked");
  // With nothing on the error stream, the reason falls back to the exit code.
  gh_err = "";
  EXPECT_EQ(warning(check("3")),
            "qmr: could not count open agent PRs (gh exited 4) — starting anyway, max-open-prs: "
            "2 unchecked");
  gh_code = 0;
  prs.clear();
  // The 200 lines fill the limit while the agent count stays below the cap of 2, so the result is
  // a warning and not silent consent.
  for (int i = 0; i < 200; ++i) prs += (i == 0 ? "app-developer" : "x") + std::to_string(i) + " t\n";
  EXPECT_EQ(warning(check("3")),
            "qmr: could not count open agent PRs (the listing stopped at 200 open PRs, so the "
            "count is incomplete) — starting anyway, max-open-prs: 2 unchecked");
}

TEST_F(CapCheck, NoCapNoQuestions) {
  // Zero is not a valid cap, so it switches the check off just as removing the file does below.
  testing::write_file(project + "/AGENTS.md", "max-open-prs: 0\n");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check("3")));
  std::filesystem::remove(project + "/AGENTS.md");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check("3")));
  // Without a cap the check ends before any program runs, tmux included.
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace qmr
