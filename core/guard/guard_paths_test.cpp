#include "core/guard/guard_paths.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/coded.h"
#include "core/context.h"
#include "core/guard/guard_shell.h"
#include "tests/support/isolated.h"

namespace qmr::guard {
namespace {

using testing::make_dirs;

// Writes a file, making its folders first.
void write_file(const std::string& path, std::string_view content) {
  make_dirs(path.substr(0, path.rfind('/')));
  testing::write_file(path, content);
}

std::string real(const std::string& p) {
  char buffer[PATH_MAX];
  return ::realpath(p.c_str(), buffer) ? std::string(buffer) : p;
}

// A project with a developer's and a reviewer's worktree, as member start leaves them.
class Project : public ::testing::Test {
 protected:
  void SetUp() override {
    t = real(iso.root());
    proj = t + "/proj";
    dev = proj + "/.worktrees/proj-developer";
    rev = proj + "/.worktrees/proj-reviewer";
    examine = rev + ".examine";
    write_file(proj + "/.git/HEAD", "ref: refs/heads/main\n");
    write_file(proj + "/AGENTS.md", "# Project\ntrunk: main # where work lands\n");
    write_file(dev + "/.git", "gitdir: ../../.git/worktrees/proj-developer\n");
    write_file(proj + "/.git/worktrees/proj-developer/HEAD", "ref: refs/heads/proj-developer\n");
    write_file(proj + "/.git/worktrees/proj-developer/commondir", "../..\n");
    make_dirs(proj + "/.git/hooks");
    write_file(dev + "/.agents/ROLE", "developer\n");
    make_dirs(dev + "/src/deep");
    write_file(rev + "/.git", "gitdir: " + proj + "/.git/worktrees/proj-reviewer\n");
    write_file(proj + "/.git/worktrees/proj-reviewer/HEAD", "0123456789abcdef\n");
    write_file(rev + "/.agents/ROLE", " reviewer ");
    write_file(examine + "/.git", "gitdir: elsewhere\n");
    make_dirs(examine + "/sub");
    make_dirs(proj + "/.worktrees/proj-norole/.agents");
    write_file(proj + "/.worktrees/proj-norole/.git", "gitdir: x\n");
    write_file(proj + "/.worktrees/proj-blank/.git", "gitdir: x\n");
    write_file(proj + "/.worktrees/proj-blank/.agents/ROLE", " \n\t");
    make_dirs(t + "/outside");
    ASSERT_EQ(::symlink((t + "/outside").c_str(), (dev + "/link").c_str()), 0);
  }

  GuardContext context_at(const std::string& start, bool bash) {
    Placement p = guard_role_and_worktree(ctx, start, bash);
    EXPECT_TRUE(std::holds_alternative<GuardContext>(p)) << start;
    return std::holds_alternative<GuardContext>(p) ? std::get<GuardContext>(p) : GuardContext{};
  }

  qmr::testing::Isolated iso;
  const Environment no_env;
  const Context ctx{system_runner(), no_env};
  std::string t, proj, dev, rev, examine;
};

TEST_F(Project, FindsTheMembersWorktree) {
  GuardContext deep = context_at(dev + "/src/deep", true);
  EXPECT_EQ(deep.root, dev);
  EXPECT_EQ(deep.role, "developer");
  EXPECT_EQ(deep.trunk, "main");
  EXPECT_EQ(deep.examine, std::nullopt);
  EXPECT_EQ(deep.branch, "proj-developer");
  EXPECT_EQ(deep.git_common, proj + "/.git");
  EXPECT_EQ(context_at(dev, false).trunk, std::nullopt);

  GuardContext reviewer = context_at(examine + "/sub", false);
  EXPECT_EQ(reviewer.root, rev);
  EXPECT_EQ(reviewer.role, "reviewer");
  EXPECT_EQ(reviewer.examine, examine);
  EXPECT_EQ(reviewer.branch, std::nullopt);

  EXPECT_TRUE(std::holds_alternative<NotAMember>(guard_role_and_worktree(ctx, proj, true)));
  EXPECT_TRUE(
      std::holds_alternative<NotAMember>(guard_role_and_worktree(ctx, t + "/outside", true)));
  for (std::string name : {"proj-norole", "proj-blank"}) {
    std::string root = proj + "/.worktrees/" + name;
    Placement p = guard_role_and_worktree(ctx, root + "/", false);
    ASSERT_TRUE(std::holds_alternative<NoRole>(p)) << name;
    EXPECT_EQ(std::get<NoRole>(p).refusal, no_role_refusal(root));
  }
}

TEST_F(Project, FileToolRules) {
  GuardContext developer = context_at(dev, false);
  GuardContext reviewer = context_at(rev, false);
  GuardContext reviewer_alone = reviewer;
  reviewer_alone.examine.reset();
  const std::string transcript = t + "/home/.claude/projects/x/t.jsonl";
  const std::vector<std::string> extra = {transcript, t + "/scratch"};

  ASSERT_EQ(::symlink(".claude/settings.local.json", (dev + "/dangling").c_str()), 0);
  enum Expect { Allow, Outside, Settings, Ci, ReviewerWrite, ExamineGit };
  const struct {
    const GuardContext* context;
    std::string_view tool;
    std::string path;
    Expect expect;
  } cases[] = {
      {&developer, "Read", "src/x.c", Allow},
      {&developer, "Read", "../proj-reviewer/x", Outside},
      {&developer, "Read", "../proj-developer2/x", Outside},
      {&developer, "Read", transcript, Allow},
      {&developer, "Read", t + "/scratch/a", Allow},
      {&developer, "Read", "link/secret", Outside},
      {&developer, "Read", "src/../../proj-developer/ok", Allow},
      {&developer, "Write", ".agents/handoff.md", Allow},
      {&developer, "Edit", ".AGENTS/Handoff.MD", Allow},
      {&developer, "Write", ".agents/state.md", Settings},
      {&developer, "Write", ".Claude/settings.json", Settings},
      {&developer, "NotebookEdit", ".github/workflows/ci.yml", Ci},
      {&developer, "Edit", ".GitHub/Workflows/x.yml", Ci},
      {&developer, "Edit", ".gitlab-ci.yml", Ci},
      {&developer, "Edit", "sub/.gitlab-ci.yml", Allow},
      {&developer, "Edit", ".github/dependabot.yml", Allow},
      {&developer, "Write", "link/x", Outside},
      {&developer, "Write", transcript, Outside},
      {&developer, "Write", ".", Allow},
      // Links are followed where they stand, before "..", and when they dangle.
      {&developer, "Write", "link/../escape.txt", Outside},
      {&developer, "Read", "link/../proj/AGENTS.md", Outside},
      {&developer, "Write", "dangling", Settings},
      {&developer, "Write", "src/./deep//x.c", Allow},
      {&reviewer, "Write", "notes.txt", ReviewerWrite},
      {&reviewer, "Write", ".agents/handoff.md", Allow},
      {&reviewer, "Write", ".agents/state.md", ReviewerWrite},
      {&reviewer, "Edit", examine + "/sub/a.c", Allow},
      {&reviewer, "Edit", "../proj-reviewer.examine/.git", ExamineGit},
      {&reviewer, "Write", examine + "/.GIT/config", ExamineGit},
      {&reviewer, "Read", examine + "/sub/a.c", Allow},
      {&reviewer, "Read", transcript, Allow},
      {&reviewer_alone, "Write", examine + "/a.c", ReviewerWrite},
      {&reviewer_alone, "Read", examine + "/a.c", Outside},
  };
  for (const auto& c : cases) {
    const std::string& root = c.context->root;
    std::optional<std::string> expected;
    switch (c.expect) {
      case Allow: break;
      case Outside: expected = outside_worktree_refusal(c.path, root); break;
      case Settings: expected = settings_write_refusal(c.path); break;
      case Ci: expected = ci_definition_refusal(c.path); break;
      case ReviewerWrite: expected = reviewer_write_refusal(c.path); break;
      case ExamineGit: expected = examine_git_refusal(c.path); break;
    }
    EXPECT_EQ(check_file_tool(c.tool, c.path, root, *c.context, extra), expected)
        << c.tool << " " << c.path;
  }
}

TEST(GuardPaths, RefusalTexts) {
  EXPECT_EQ(outside_worktree_refusal("../x", "/p/.worktrees/p-developer"),
            "'../x' is outside your worktree '/p/.worktrees/p-developer'; work inside it, and "
            "if the work needs more, ask a person (note + waiting-for-person)");
  EXPECT_EQ(settings_write_refusal(".claude/settings.json"),
            "'.claude/settings.json' writes into .claude/ or .agents/ — permissions and role "
            "files are set by qmr at start; ask a person (note + waiting-for-person)");
  EXPECT_EQ(ci_definition_refusal(".gitlab-ci.yml"),
            "'.gitlab-ci.yml' changes a CI definition (.github/workflows/, .gitlab-ci.yml), "
            "which runs with the repository's secrets as soon as the branch is pushed, before "
            "anyone reviews it — a person makes that edit; say on the task what should change "
            "and ask a person (note + waiting-for-person)");
  EXPECT_EQ(reviewer_write_refusal("a"),
            "'a' is a change to a file, and a check reads, it does not change the change — say "
            "what should change in your verdict; to break a thing on purpose, do it in your "
            "examine checkout");
  EXPECT_EQ(examine_git_refusal("x.examine/.git"),
            "'x.examine/.git' writes into the examine checkout's .git — that gitfile points "
            "`qmr task examine`'s reset at the right gitdir, and a rewritten one would aim it at "
            "another; read the change and write your verdict instead");
  EXPECT_EQ(no_role_refusal("/a/very/long/path/to/a/worktree/that/goes/on"),
            "'/a/very/long/path/to/a/worktree/that/goe…' has .agents/ but no role in "
            ".agents/ROLE, so qmr cannot tell what this member may do and refuses everything; "
            "a person has to start this member again");
}

TEST(GuardPaths, WordsNamingCiAndTheExamineGit) {
  for (std::string_view w : {".github", ".github/", "a/.GitHub//", "x=.gitlab-ci.yml",
                             "--file=.gitlab-ci.yml", "'.gitlab-ci.yml'", ".github/workflows/a",
                             "sub/.gitlab-ci.yml"}) {
    EXPECT_TRUE(ci_definition_named(w)) << w;
  }
  for (std::string_view w : {".github/dependabot.yml", ".gitlab-ci.yml.bak", "github", ""}) {
    EXPECT_FALSE(ci_definition_named(w)) << w;
  }
  const std::string ex = "/p/.worktrees/r.examine";
  EXPECT_TRUE(names_examine_git("R.examine/.git", ex, std::nullopt));
  EXPECT_TRUE(names_examine_git("../r.examine/.git", ex, std::nullopt));
  EXPECT_FALSE(names_examine_git("xr.examine/.git", ex, std::nullopt));
  EXPECT_FALSE(names_examine_git(".git", ex, std::nullopt));
  EXPECT_TRUE(names_examine_git(".git/config", ex, std::string(ex)));
  EXPECT_TRUE(names_examine_git("../r.examine/.git/HEAD", ex, std::string("/p/.worktrees/r")));
  EXPECT_FALSE(names_examine_git(".gitignore", ex, std::string(ex)));
  const std::vector<std::string> words = {"cat", "x", "r.examine/.git", "y/r.examine/.git"};
  EXPECT_EQ(examine_git_word(words, ex, std::nullopt), "r.examine/.git");
}

// The hooks and configuration of the git folder every worktree shares run programs for the
// person too: a shell command in a worktree may read them but not write them, however the
// path is spelled.
TEST_F(Project, ShellWritesIntoTheSharedGitFolder) {
  const GuardContext developer = context_at(dev, true);
  ASSERT_EQ(::symlink((proj + "/.git/hooks").c_str(), (dev + "/h").c_str()), 0);
  const std::string sub = "$(git rev-parse --git-common-dir)/hooks/pre-commit";
  const struct {
    std::string line;
    std::optional<std::string> word;  // the word refused; none: allowed
  } cases[] = {
      {"echo x > ../../.git/hooks/pre-commit", "../../.git/hooks/pre-commit"},
      {"cp evil ../../.git/hooks/", "../../.git/hooks/"},
      {"tee -a " + proj + "/.git/config < x", proj + "/.git/config"},
      {"sed -i s/a/b/ ../.././.git//config", "../.././.git//config"},
      {"dd if=x of=../../.git/config", "of=../../.git/config"},
      {"cd ../../.git && cat x > hooks/post-checkout", "hooks/post-checkout"},
      {"cd ../../.git && echo x > config", "config"},
      {"cp evil h && echo x >> h/pre-push", "h"},
      {"echo x >> h/pre-push", "h/pre-push"},
      {"cp x \"" + sub + "\"", sub},
      // Reading them, the worktree's own files of the same names, and git itself pass.
      {"cat ../../.git/config ../../.git/hooks/pre-commit.sample", std::nullopt},
      {"cp config.example config && echo x > hooks/pre-commit", std::nullopt},
      {"git config user.name", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(guard_bash(c.line, developer, false, dev, 0)),
              c.word ? std::optional(shared_git_refusal(*c.word)) : std::nullopt)
        << c.line;
  }
}

}  // namespace
}  // namespace qmr::guard
