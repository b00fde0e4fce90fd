/*
 * Runs the worktree functions against a real git repository in an isolated environment and checks
 * what they leave on disk. The fixture builds a project with one commit; the git tests call
 * prepare_worktree on it first and then look at branches, files or the exclude file. The context
 * tests need only plain folders and check what ends up in `.agents`. Failures are compared by code
 * and full text, so a reworded message must be changed here too.
 */
#include "core/session/worktree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::EnvRunner;
using testing::Isolated;
using testing::read_file;
using testing::write_file;

// A project with one commit, and a runner that reaches only the isolated environment.
class Worktree : public ::testing::Test {
 protected:
  // The commit is needed because `git worktree add -b` starts the new branch at HEAD, which names
  // nothing in an empty repository.
  void SetUp() override {
    testing::init_repo(iso, project);
    testing::commit_file(iso, project, "README", "hello\n", "first");
  }
  // Declaration order matters: runner and project are initialised from iso, and worktree from
  // project.
  Isolated iso;
  EnvRunner runner{iso.env()};
  std::string project = iso.path("projects/app");
  std::string worktree = project + "/.worktrees/app-developer";
};

TEST(WorktreePaths, PatternCharactersAreRefused) {
  EXPECT_EQ(check_no_glob("/home/a/projects/app/.worktrees/app-dev"), std::nullopt);
  EXPECT_EQ(check_no_glob("/home/a[1]/app"),
            "'/home/a[1]/app' contains '[', which Claude Code's path rules read as a pattern — "
            "the role's rules would silently match nothing; move the project to a path without "
            "\\ * ? or [");
  // The quoted path takes 13 characters and " contai" the other 7. The path holds both `?` and
  // `*`, and the message names `?`, the one that comes first in the path.
  EXPECT_EQ(check_no_glob("/x/what?/y*")->substr(0, 20), "'/x/what?/y*' contai");
  EXPECT_NE(check_no_glob("/x/what?/y*")->find("contains '?'"), std::string::npos);
}

TEST_F(Worktree, MadeReusedAndRemadeOnItsBranch) {
  ASSERT_TRUE(prepare_worktree(sys::RunnerGit(runner, project), worktree, "app-developer"));
  EXPECT_EQ(testing::git_text(iso, worktree, {"branch", "--show-current"}), "app-developer");
  // An untracked file shows whether the second call kept the folder: a worktree made afresh would
  // not have it.
  write_file(worktree + "/scratch", "kept");
  ASSERT_TRUE(prepare_worktree(sys::RunnerGit(runner, project), worktree, "app-developer"));
  EXPECT_EQ(read_file(worktree + "/scratch"), "kept");

  // Removed by hand, the branch still there: made again on that branch.
  std::filesystem::remove_all(worktree);
  // Git still has a record of the deleted worktree and counts its branch as checked out there;
  // pruning drops the record so that the branch can be used again.
  testing::git_in(iso, project, {"worktree", "prune"});
  ASSERT_TRUE(prepare_worktree(sys::RunnerGit(runner, project), worktree, "app-developer"));
  EXPECT_EQ(testing::git_text(iso, worktree, {"branch", "--show-current"}), "app-developer");
}

TEST_F(Worktree, OrdinaryFolderInTheWayIsLeftAlone) {
  const std::string folder = project + "/.worktrees/app-reviewer";
  testing::make_dirs(folder);
  write_file(folder + "/notes", "mine");
  auto r = prepare_worktree(sys::RunnerGit(runner, project), folder, "app-reviewer");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "folder-in-the-way");
  EXPECT_EQ(r.error().params, (Params{{"path", folder}}));
  EXPECT_EQ(r.error().text,
            "qmr: '" + folder +
                "' is an ordinary folder rather than a git worktree, for example one left behind "
                "by an earlier attempt: move it aside, keeping anything you still need from it, "
                "then start the member again");
  EXPECT_EQ(read_file(folder + "/notes"), "mine");

  // Nothing stands at `wt`, so the folder check passes and it is git that fails, having no
  // repository to work in.
  auto failed = prepare_worktree(sys::RunnerGit(runner, iso.path("not-a-repo")), iso.path("wt"), "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "worktree-not-created");
  EXPECT_EQ(failed.error().text, "qmr: could not create a worktree at " + iso.path("wt"));
}

TEST_F(Worktree, ExcludeLinesAreAddedOnce) {
  ASSERT_TRUE(prepare_worktree(sys::RunnerGit(runner, project), worktree, "app-developer"));
  const std::string exclude = project + "/.git/info/exclude";
  // This line contains `.agents/` without being equal to it, so the pattern must still be added,
  // once for the two calls below.
  write_file(exclude, "/.agents/\n");
  exclude_in_git(sys::RunnerGit(runner, worktree), ".agents/");
  exclude_in_git(sys::RunnerGit(runner, worktree), ".agents/");
  // A linked worktree shares info/exclude with its repository, so the calls made from the worktree
  // and from the project change the same file.
  exclude_in_git(sys::RunnerGit(runner, project), ".worktrees/");
  EXPECT_EQ(read_file(exclude), "/.agents/\n.agents/\n.worktrees/\n");
  // What git now ignores.
  testing::make_dirs(worktree + "/.agents");
  // The folder needs a file in it, since git status does not report empty folders and would print
  // nothing even without the pattern.
  write_file(worktree + "/.agents/ROLE", "developer\n");
  EXPECT_EQ(testing::git_text(iso, worktree, {"status", "--porcelain"}), "");
}

TEST_F(Worktree, ContextIsBaseThenRoleAndEmptiedOnFailure) {
  const std::string roles = iso.path("roles");
  testing::make_dirs(roles);
  testing::make_dirs(worktree);
  write_file(roles + "/developer.md", "# Dev\n");
  testing::make_dirs(worktree + "/.agents");
  write_file(worktree + "/.agents/context.md", "the previous member's instructions");
  EXPECT_EQ(write_context_md(roles, worktree, "developer"),
            "no role file for '_base' — see " + roles);
  EXPECT_EQ(read_file(worktree + "/.agents/context.md"), "");

  write_file(roles + "/_base.md", "# Base\n");
  EXPECT_EQ(write_context_md(roles, worktree, "developer"), std::nullopt);
  // Three line breaks in a row: the one that ends the _base text and the two put between the
  // texts.
  EXPECT_EQ(read_file(worktree + "/.agents/context.md"), "# Base\n\n\n# Dev\n");
}

TEST_F(Worktree, AgentsFolderMustNotBeALink) {
  testing::make_dirs(worktree);
  testing::make_dirs(iso.path("elsewhere"));
  ASSERT_EQ(symlink(iso.path("elsewhere").c_str(), (worktree + "/.agents").c_str()), 0);
  EXPECT_EQ(write_context_md(std::nullopt, worktree, "developer"), "could not write to it");
  touch_started(worktree);
  // touch_started reports nothing, so the folder behind the link is what shows that neither call
  // wrote through it.
  EXPECT_TRUE(std::filesystem::is_empty(iso.path("elsewhere")));
}

}  // namespace
}  // namespace qmr
