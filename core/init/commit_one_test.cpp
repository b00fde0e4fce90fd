/*
 * Runs the one-file commit against real temporary git repositories and checks the returned
 * outcome, what the repository holds afterwards, and the words said and recorded. The fixture
 * makes a fresh repository for each test, and its helpers call git there directly, so index and
 * history are read back apart from the code under test. commit() exercises the bare commit, while
 * commit_root() goes through the layer that turns an outcome into a spoken line, a report entry or
 * a coded refusal. The last test needs no repository and feeds hand-made states to the functions
 * that produce codes, parameters and sentences.
 */
#include "core/init/commit_one.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/git_repos.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_in;
using testing::git_text;
using testing::init_repo;
using testing::write_file;

class CommitOne : public ::testing::Test {
 protected:
  CommitOne() : runner_(iso_.env()), repo_(iso_.path("repo")) { init_repo(iso_, repo_); }

  std::string file(const std::string& rel) const { return repo_ + "/" + rel; }
  std::string git(const std::vector<std::string>& args) { return git_text(iso_, repo_, args); }
  // The mode matters: git skips a hook that is not executable. A body ending in exit 1 makes git
  // refuse the commit.
  void hook(const std::string& body) { write_file(file(".git/hooks/pre-commit"), "#!/bin/sh\n" + body + "\n", 0755); }
  CommitOutcome commit() { return commit_exactly_one(git_, "AGENTS.md", kAgentsMdCommitMessage); }
  Result<bool, InitRefusal> commit_root() { return commit_agents_md(out_, git_); }

  // Members are initialised in this order, whatever the constructor's list says, so iso_ must stay
  // first: the runner takes its environment and repo_ its path. In the same way git_ needs both of
  // those, and out_ needs said_.
  testing::Isolated iso_;
  testing::EnvRunner runner_;
  std::string repo_;
  sys::RunnerGit git_{runner_, repo_, sys::locating_unset()};
  std::vector<Said> said_;
  InitOutput out_{keep_said(said_), nullptr, true, RunReport{}};
};

// other.txt is staged beforehand as the bystander: it must be absent from the new commit and still
// staged after it.
TEST_F(CommitOne, CommitsThatFileAloneAndLeavesTheRestStaged) {
  commit_file(iso_, repo_, "README.md", "x\n", "Start");
  write_file(file("other.txt"), "staged\n");
  git({"add", "other.txt"});
  write_file(file("AGENTS.md"), "# Agents\n");

  auto r = commit_root();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_TRUE(*r);
  // The subject comes first, then a blank line and the paths, so one comparison proves both the
  // message and that no second file came along.
  EXPECT_EQ(git({"show", "--name-only", "--format=%s", "HEAD"}), "Add AGENTS.md (qmr init)\n\nAGENTS.md");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "other.txt");
  EXPECT_EQ(said_text(said_), "  committed: AGENTS.md on main\n");
  // The report keeps the sentence without the two leading spaces of the spoken line, and gives the
  // branch separately as a parameter.
  EXPECT_EQ(out_.report->results,
            (std::vector<Line>{{"agents-md-committed", {{"branch", "main"}}, "committed: AGENTS.md on main", {}}}));
}

TEST_F(CommitOne, OnADetachedHead) {
  commit_file(iso_, repo_, "README.md", "x\n", "Start");
  git({"checkout", "-q", "--detach"});
  write_file(file("AGENTS.md"), "# Agents\n");
  auto r = commit_root();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(said_text(said_), "  committed: AGENTS.md on a detached HEAD\n");
  // The branch key stays in the report with an empty value, so a detached HEAD does not change the
  // set of parameters.
  EXPECT_EQ(out_.report->results[0].params, (Params{{"branch", ""}}));
}

TEST_F(CommitOne, AnIgnoredFileIsNotForcedIn) {
  commit_file(iso_, repo_, ".gitignore", "AGENTS.md\n", "Start");
  write_file(file("AGENTS.md"), "# Agents\n");
  auto r = commit_root();
  ASSERT_TRUE(r.ok());
  // Being ignored is a success carrying false, not a refusal.
  EXPECT_FALSE(*r);
  EXPECT_EQ(said_text(said_), "  AGENTS.md is ignored by git here \u2014 not committed\n");
  EXPECT_EQ(out_.report->results[0].code, "agents-md-ignored");
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "1");
}

TEST_F(CommitOne, HalfAddedAndConflictedEntriesAreRefusedBeforeStaging) {
  commit_file(iso_, repo_, "README.md", "x\n", "Start");
  write_file(file("AGENTS.md"), "# Agents\n");
  // With -N the path gets an index entry but the file's content is not staged, so the entry must
  // be recognised before anything is added over it.
  git({"add", "-N", "AGENTS.md"});
  auto r = commit_root();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "qmr init: refused at step 1 (AGENTS.md) \u2014 AGENTS.md's index entry is intent-to-add (git add -N) "
            "\u2014 resolve it and run again; nothing was staged or committed");
  EXPECT_EQ(r.error().code, "agents-md-commit-index-intent-to-add");
  EXPECT_EQ(r.error().exit, 21);
  // Six characters of mode, one space and forty of object name make 47, which cuts off the stage
  // number and the path.
  EXPECT_EQ(git({"ls-files", "-s", "AGENTS.md"}).substr(0, 47),
            "100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");  // still the empty placeholder

  // Frees the index for the second case. Both branches then change the same line of one base
  // version, so git cannot merge them by itself and leaves AGENTS.md with several stages instead
  // of one entry.
  git({"rm", "-q", "--cached", "AGENTS.md"});
  commit_file(iso_, repo_, "AGENTS.md", "base\n", "Base");
  git({"checkout", "-q", "-b", "side"});
  commit_file(iso_, repo_, "AGENTS.md", "side\n", "Side");
  git({"checkout", "-q", "main"});
  commit_file(iso_, repo_, "AGENTS.md", "main\n", "Main");
  iso_.run({"git", "-C", repo_, "merge", "-q", "side"});  // conflicts
  const CommitOutcome unmerged = commit();
  EXPECT_EQ(unmerged.kind, CommitOutcome::Kind::IndexProblem);
  EXPECT_EQ(unmerged.index, (IndexState{IndexState::Kind::Unmerged, "AGENTS.md"}));
  EXPECT_EQ(commit_outcome_text(unmerged),
            "AGENTS.md's index entry is unmerged \u2014 a conflict on AGENTS.md is unresolved \u2014 resolve it and run "
            "again; nothing was staged or committed");
  r = commit_root();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "agents-md-commit-index-unmerged");
}

// Three versions are in play: "one" in HEAD, "two" in the index and "three" on disk. Staging for
// the commit replaces "two", so the failure has to bring it back from what was remembered.
TEST_F(CommitOne, AFailedCommitPutsTheEntryBackExactly) {
  commit_file(iso_, repo_, "AGENTS.md", "one\n", "Start");
  write_file(file("AGENTS.md"), "two\n");
  git({"add", "AGENTS.md"});
  // The entry now differs from HEAD in mode as well as content, so neither resetting to HEAD nor
  // adding the file again would pass for a restore.
  git({"update-index", "--chmod=+x", "AGENTS.md"});
  const std::string before = git({"ls-files", "-s", "AGENTS.md"});
  write_file(file("AGENTS.md"), "three\n");
  // The spaces around the hook's message show that the detail is trimmed.
  hook("echo '  not today  ' >&2; exit 1");

  const CommitOutcome outcome = commit();
  EXPECT_EQ(outcome.kind, CommitOutcome::Kind::Failed);
  EXPECT_EQ(outcome.detail, "not today");
  EXPECT_EQ(git({"ls-files", "-s", "AGENTS.md"}), before);
  EXPECT_EQ(testing::read_file(file("AGENTS.md")), "three\n");

  auto r = commit_root();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "qmr init: refused at step 1 (AGENTS.md) \u2014 could not commit AGENTS.md (it is written, not committed): "
            "not today");
  EXPECT_EQ(r.error().code, "agents-md-commit-failed");
  EXPECT_EQ(r.error().params, (Params{{"detail", "not today"}}));
}

// Here the index had no entry before, so putting it back means removing the path again while the
// file itself stays on disk.
TEST_F(CommitOne, ANewFileWhoseCommitFailsLeavesTheIndexAgain) {
  commit_file(iso_, repo_, "README.md", "x\n", "Start");
  write_file(file("AGENTS.md"), "# Agents\n");
  hook("exit 1");
  const CommitOutcome outcome = commit();
  EXPECT_EQ(outcome.kind, CommitOutcome::Kind::Failed);
  EXPECT_EQ(git({"ls-files", "-s", "AGENTS.md"}), "");
  EXPECT_TRUE(fs::exists(file("AGENTS.md")));
}

TEST_F(CommitOne, WhetherHeadHoldsAnAgentsMd) {
  // HEAD points at no commit at this stage, and that has to read as false.
  EXPECT_FALSE(agents_md_in_head(git_));  // no commits yet
  commit_file(iso_, repo_, "docs/AGENTS.md", "x\n", "Nested");
  EXPECT_FALSE(agents_md_in_head(git_));
  commit_file(iso_, repo_, "Agents.MD", "x\n", "Top");
  EXPECT_TRUE(agents_md_in_head(git_));
}

TEST(LineOutcomes, CodesParamsAndTexts) {
  using K = LineCommitState::Kind;
  struct Case {
    K kind;
    std::string code, text;
  } cases[] = {
      {K::Committed, "line-added-committed", "added @AGENTS.md as the first line of CLAUDE.md and committed it"},
      {K::NotCommitted, "line-added-not-committed", "added @AGENTS.md as the first line of CLAUDE.md \u2014 not committed"},
      {K::HadChanges, "line-added-had-changes",
       "added @AGENTS.md as the first line of CLAUDE.md \u2014 not committed, because it had changes of yours in it; "
       "commit it so the members' worktrees see it"},
      {K::Untracked, "line-added-untracked",
       "added @AGENTS.md as the first line of CLAUDE.md \u2014 not committed, because git does not track it yet"},
      {K::StatusUnknown, "line-added-status-unknown",
       "added @AGENTS.md as the first line of CLAUDE.md \u2014 could not commit it: git could not say whether it had "
       "changes"},
      {K::CommitFailed, "line-added-commit-failed",
       "added @AGENTS.md as the first line of CLAUDE.md \u2014 could not commit it: hook said no"},
  };
  // Each state carries a why, yet only CommitFailed may pass it on as a parameter; the exact
  // comparison catches a stray key in the other five.
  for (const auto& c : cases) {
    const LineCommitState s{c.kind, "CLAUDE.md", "@AGENTS.md", "hook said no"};
    const RefusalCode rc = line_added_outcome(s);
    EXPECT_EQ(rc.code, c.code);
    Params want{{"line", "@AGENTS.md"}, {"path", "CLAUDE.md"}};
    if (c.kind == K::CommitFailed) want["why"] = "hook said no";
    EXPECT_EQ(rc.params, want) << c.code;
    EXPECT_EQ(line_outcome_text(s), c.text);
  }
  EXPECT_EQ(line_commit_state({"CLAUDE.md", "@AGENTS.md", ImportCommit::HadChanges}).kind, K::HadChanges);

  using E = ImportLineError::Kind;
  // The line is written relative to the file that holds it, hence the "../" for a CLAUDE.md inside
  // .claude.
  const RefusalCode through = import_line_outcome({E::ReachedThroughLink, ".claude/CLAUDE.md", "@../AGENTS.md", ".claude", ""});
  EXPECT_EQ(through.code, "line-through-link");
  EXPECT_EQ(through.params, (Params{{"line", "@../AGENTS.md"}, {"path", ".claude/CLAUDE.md"}, {"through", ".claude"}}));
  const RefusalCode not_committed = import_line_outcome({E::NotCommitted, "CLAUDE.md", "@AGENTS.md", "", "hook"});
  EXPECT_EQ(not_committed.code, "line-not-committed");
  EXPECT_EQ(not_committed.params, (Params{{"line", "@AGENTS.md"}, {"path", "CLAUDE.md"}, {"why", "hook"}}));
  // Unused fields must be left out altogether, not passed on as empty parameters.
  EXPECT_EQ(import_line_outcome({E::NothingToAdd, "", "", "", ""}).params, Params{});

  using P = ProviderLineProblem::Kind;
  EXPECT_EQ(provider_line_error({P::IsLink, "git", ""}), "AGENTS.md is a link; add provider: git where it points");
  EXPECT_EQ(provider_line_outcome({P::IsLink, "git", ""}).params, (Params{{"name", "git"}}));
  EXPECT_EQ(provider_line_outcome({P::NamedAlready, "", ""}).code, "provider-line-named-already");
  EXPECT_EQ(provider_line_error({P::NotWritten, "", "Permission denied (os error 13)"}),
            "could not write AGENTS.md: Permission denied (os error 13)");
}

}  // namespace
}  // namespace qmr
