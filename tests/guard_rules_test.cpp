// The built qmr judging the Bash calls that members really make, in real worktrees: the
// everyday commands pass without a word, and the rules that depend on the worktree (its
// branch, the trunk AGENTS.md names, the home folder, a reviewer's examine checkout) refuse
// with the texts a member sees.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/coded.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr::testing {
namespace {

std::string real(const std::string& p) {
  char buffer[PATH_MAX];
  return ::realpath(p.c_str(), buffer) ? std::string(buffer) : p;
}

std::string deny(std::string_view reason) {
  return "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":"
         "\"deny\",\"permissionDecisionReason\":\"" +
         json_quote(reason) + "\"}}\n";
}

class GuardRules : public ::testing::Test {
 protected:
  void SetUp() override {
    proj = real(iso.root()) + "/proj";
    init_repo(iso, proj);
    commit_file(iso, proj, "AGENTS.md", "# Proj\n\ntrunk: main\n", "Add AGENTS.md");
    dev = proj + "/.worktrees/proj-developer";
    rev = proj + "/.worktrees/proj-reviewer";
    git_in(iso, proj, {"worktree", "add", "-q", "-b", "proj-developer", dev});
    git_in(iso, proj, {"worktree", "add", "-q", "-b", "proj-reviewer", rev});
    git_in(iso, proj, {"worktree", "add", "-q", "--detach", rev + ".examine"});
    for (const auto& [root, role] : {std::pair{dev, "developer"}, std::pair{rev, "reviewer"}}) {
      make_dirs(root + "/.agents");
      write_file(root + "/.agents/ROLE", std::string(role) + "\n");
    }
  }

  // What `qmr guard` prints for a Bash call of `command` made in `cwd`.
  std::string bash(const std::string& cwd, std::string_view command) const {
    const std::string request =
        "{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"cwd\":\"" + json_quote(cwd) +
        "\",\"tool_input\":{\"command\":\"" + json_quote(command) + "\"}}";
    RunResult r = iso.qmr({"guard"}, std::nullopt, request,
                          {{"CLAUDE_PROJECT_DIR", kUnsetEnv}, {"QMR_GUARD_PROBE", "1"}});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.err, "") << command;
    return r.out;
  }

  Isolated iso;
  std::string proj, dev, rev;
};

TEST_F(GuardRules, EverydayCommandsPassQuietly) {
  const char* const corpus[] = {
      // building and testing
      "make", "make -j8 test", "cmake -S . -B build -G Ninja", "cmake --build build",
      "./scripts/build build", "cd build && ctest --output-on-failure -j8",
      "npm ci", "npm install", "npm test", "npm run build -- --watch=false", "pnpm install",
      "yarn install", "pip install -r requirements.txt", "pip install -e .",
      "python3 -m pytest -q tests/", "pytest -x -k parser", "cargo build --release",
      "cargo test -- --nocapture", "go test ./...", "go vet ./...", "timeout 300 make check",
      "env CI=1 npm test", "FOO=1 make", "bash scripts/test.sh", "sh -c 'make && make test'",
      "python3 scripts/check.py --fix", "node scripts/gen.js", "npx prettier --check src",
      "python3 - <<'EOF'\nprint(1 + 1)\nEOF",
      // git
      "git status", "git status --short", "git diff", "git diff --cached --stat",
      "git log --oneline -10", "git log -p -- src/main.cpp", "git log --format='%H %s' origin/main..HEAD",
      "git show HEAD~1", "git blame src/main.cpp", "git grep -n TODO", "git rev-parse HEAD",
      "git add -A", "git add src/main.cpp tests/", "git add .", "git add -p",
      "git commit -m \"Fix the parser\"", "git commit -am 'wip: notes about .agents and ~/.ssh'",
      "git commit --amend --no-edit", "git push -u origin HEAD", "git push origin proj-developer",
      "git push", "git fetch origin", "git fetch origin main", "git fetch --prune origin",
      "git merge origin/main", "git rebase origin/main", "git pull --rebase origin main",
      "git stash", "git stash push -u -m wip", "git stash list", "git stash show -p",
      "git stash apply stash@{0}", "git restore src/a.c", "git restore --staged .",
      "git branch --show-current", "git branch -a", "git branch -vv", "git remote -v",
      "git worktree list", "git config --get user.email", "git config --list --show-origin",
      "git checkout proj-developer", "git checkout main -- src/a.c", "git switch proj-developer",
      "git clean -fd", "git reset --hard origin/main", "git cherry-pick abc123",
      // looking around
      "ls", "ls -la", "ls src", "pwd", "cat README.md", "cat .agents/ROLE",
      "cat .claude/settings.json", "grep -rn TODO src", "grep -n main src/main.cpp",
      "rg shell::parse_command_line", "rg -n 'fn main' --type rust", "sed -n 1,40p src/main.cpp",
      "sed -n '/^# Part/p' notes.md", "head -50 README.md", "tail -n 20 build/log.txt",
      "wc -l src/*.cpp", "find . -name '*.cpp' -not -path './build/*'",
      "find src -name '*.h' | xargs grep -l Result", "find . -name '*.log' -exec cat {} \\;",
      "jq . package.json", "diff -u a.txt b.txt", "sort names.txt | uniq -c", "which python3",
      "echo done", "printf '%s\\n' x", "cd src && ls ..", "du -sh build",
      "cat <<EOF > notes.txt\nhello\nEOF", "mkdir -p build && cd build", "rm -rf build",
      "cp src/a.c /tmp/a.c", "mv a.txt b.txt", "touch src/new.c", "chmod +x scripts/run",
      "cat ~/notes.txt", "ls ~/src", "grep -n x ~/notes.txt",
      // the board and GitHub
      "qmr task list", "qmr task show 7", "qmr task note 7 \"see .agents/state.md\"",
      "qmr task submit 7", "gh pr view 12", "gh pr list --state open", "gh issue view 3",
      "gh auth status",
      // nothing at all
      "", "# just a comment",
  };
  for (const char* command : corpus) EXPECT_EQ(bash(dev, command), "") << command;
  EXPECT_EQ(bash(rev + ".examine", "git status && cat src/a.c && make test"), "");
}

TEST_F(GuardRules, RulesThatReadTheWorktree) {
  // The trunk comes from AGENTS.md, the branch from the worktree's HEAD.
  EXPECT_EQ(bash(dev, "git push origin main"),
            deny("'git push origin main' would move the trunk, and the trunk moves only through "
                 "the maintainer's `qmr task integrate`; push your own branch and offer it with "
                 "`qmr task submit`"));
  EXPECT_EQ(bash(dev, "git push origin proj-reviewer"),
            deny("'git push origin proj-reviewer' pushes something other than your branch "
                 "'proj-developer' — a member pushes only its own branch; tags, other members' "
                 "branches and qmr's own refs are moved by qmr or a person; push with `git push "
                 "-u origin HEAD`"));
  EXPECT_EQ(bash(dev, "git push --force-with-lease"),
            deny("'git push --force-with-lease' forces or deletes a branch that others may "
                 "already have; if the trunk moved on, merge the trunk into your branch (`git "
                 "fetch` then `git merge origin/main`) and offer it again"));
  EXPECT_EQ(bash(rev, "git checkout main"),
            deny("'git checkout main' moves this worktree off its branch 'proj-reviewer' — one "
                 "worktree, one branch, and a switch brings in that branch's .claude/ settings; "
                 "to restore a file write `git restore <path>`; to look at a change, `qmr task "
                 "examine <request>` puts it in your examine checkout"));
  // A reviewer may not rewrite the examine checkout's gitfile; a developer's rule is the path's.
  EXPECT_EQ(bash(rev, "echo gitdir: /x > ../proj-reviewer.examine/.git"),
            deny("'../proj-reviewer.examine/.git' writes into the examine checkout's .git — that "
                 "gitfile points `qmr task examine`'s reset at the right gitdir, and a rewritten "
                 "one would aim it at another; read the change and write your verdict instead"));
  EXPECT_EQ(bash(dev, "echo x > ../proj-reviewer.examine/.git"), "");

  // The home folder of the call: relative credential places count there.
  const std::string netrc =
      "'cat .netrc' names '.netrc', where credentials live; no member reads them — ask a person "
      "(note + waiting-for-person)";
  EXPECT_EQ(bash(dev, "cd ~ && cat .netrc"), deny(netrc));
  EXPECT_EQ(bash(dev, "cat .netrc"), "");
  EXPECT_EQ(bash(dev, "tmux send-keys -t proj-reviewer 'git push --force' Enter"),
            deny("'tmux send-keys -t proj-reviewer git push…' reaches tmux, where every member's "
                 "session runs; no member drives tmux — ask a person (note + "
                 "waiting-for-person)"));
}

}  // namespace
}  // namespace qmr::testing
