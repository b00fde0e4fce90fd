// The git rules, judged through guard_bash: each table holds a command and its exact
// refusal, or none when it may run.
#include "core/guard/guard_git.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "core/coded.h"
#include "core/guard/guard_shell.h"
#include "tests/support/guard_refusals.h"

namespace qmr::guard {
namespace {

constexpr std::string_view kTail = testing::kAskAPerson;

std::string q(std::string_view s) { return testing::refused_quote(s); }

std::string config(std::string_view d) {
  return q(d) + " sets git configuration on the command line (-c or GIT_CONFIG_*), which can "
                "make git run another program; run git without it";
}
std::string credential(std::string_view d) {
  return q(d) + " reads or stores credentials git keeps; a member works with the ones qmr gave "
                "it — " + std::string(kTail);
}
std::string redirect(std::string_view d) {
  return q(d) + " points git somewhere else (-C, --git-dir, --work-tree, GIT_DIR) in front of a "
                "command that writes; run git plainly, in your own worktree";
}
std::string output(std::string_view d) {
  return q(d) + " writes a file through --output; let it print, and read what it prints";
}
std::string force_add(std::string_view d) {
  return q(d) + " adds files .gitignore keeps out — that is how a .env or a key reaches a "
                "commit; stage only what is not ignored, and if an ignored file truly belongs "
                "in the repository, " + std::string(kTail);
}
std::string secret_add(std::string_view d, std::string_view operand) {
  return q(d) + " stages " + q(operand) +
         ", a file named like a secret or key (.env, .env.*, .envrc, *.pem, *.p12, id_rsa*, "
         "id_ed25519*) — once pushed it stays in the history, and taking it out needs a force "
         "push no member may make; leave it out (a template belongs in .env.example, "
         ".env.sample, .env.template, .env.dist or .env.defaults), and if it truly belongs in "
         "the repository, " + std::string(kTail);
}
std::string stash_take(std::string_view d) {
  return q(d) + " takes from the stash, which every worktree of this project shares and which "
                "may hold another's work; use `git stash apply <sha>` of your own entry";
}
std::string stash_ignored(std::string_view d) {
  return q(d) + " stashes ignored files too, which includes qmr's own .agents/ — without it the "
                "guard no longer sees this member; to set untracked files aside use "
                "--include-untracked (-u), which leaves ignored files where they are";
}
std::string clean_ignored(std::string_view d) {
  return q(d) + " deletes ignored files too, which includes qmr's own .agents/ — without it the "
                "guard no longer sees this member; to remove untracked files leave out -x and "
                "-X, which keeps ignored files where they are";
}
std::string settings(std::string_view p) { return testing::settings_refusal(p); }
std::string ci(std::string_view p) { return testing::ci_refusal(p); }
std::string off_branch(std::string_view d, std::string_view branch, bool reviewer = false) {
  std::string out = q(d) + " moves this worktree off its branch " + q(branch) +
                    " — one worktree, one branch, and a switch brings in that branch's .claude/ "
                    "settings; to restore a file write `git restore <path>`";
  if (reviewer) {
    out += "; to look at a change, `qmr task examine <request>` puts it in your examine checkout";
  }
  return out;
}
std::string shared(std::string_view d, std::string_view what, std::string_view advice) {
  return q(d) + " " + std::string(what) +
         ", and branch refs are shared by every worktree of this project; " + std::string(advice);
}
std::string writes_branch(std::string_view d) {
  return shared(d, "writes a branch ref", "work on your own branch only");
}
std::string creates_branch(std::string_view d) {
  return shared(d, "creates a branch", "work on your own branch only");
}
std::string fetch_local(std::string_view d) {
  return shared(d, "fetches into a local branch",
                "fetch without a destination (`git fetch origin <branch>`) and read "
                "`origin/<branch>`");
}
std::string fetch_stdin(std::string_view d) {
  return shared(d, "reads its refspecs from stdin, which the guard cannot check",
                "name them on the command line without a destination (`git fetch origin "
                "<branch>`) and read `origin/<branch>`");
}
std::string fetch_refmap(std::string_view d) {
  return shared(d, "fetches into the refs its --refmap names",
                "fetch without one (`git fetch origin <branch>`) and read `origin/<branch>`");
}
std::string push_force(std::string_view d, std::string_view trunk = "main") {
  return q(d) + " forces or deletes a branch that others may already have; if the trunk moved "
                "on, merge the trunk into your branch (`git fetch` then `git merge origin/" +
         std::string(trunk) + "`) and offer it again";
}
std::string push_trunk(std::string_view d) {
  return q(d) + " would move the trunk, and the trunk moves only through the maintainer's `qmr "
                "task integrate`; push your own branch and offer it with `qmr task submit`";
}
std::string push_other(std::string_view d, std::string_view branch = "feat") {
  return q(d) + " pushes something other than your branch " + q(branch) +
         " — a member pushes only its own branch; tags, other members' branches and qmr's own "
         "refs are moved by qmr or a person; push with `git push -u origin HEAD`";
}
std::string push_tag(std::string_view d) {
  return q(d) + " pushes a tag — a member pushes only its own branch; a release tag is made "
                "through a command listed under `## Allowed commands` in the trunk's AGENTS.md, "
                "or by a person";
}

struct Case {
  std::string_view line;
  std::optional<std::string> refusal;
};

GuardContext developer() {
  GuardContext c;
  c.root = "/nonexistent/proj/.worktrees/feat";
  c.role = "developer";
  c.trunk = "main";
  c.branch = "feat";
  return c;
}

void check(std::span<const Case> cases, const GuardContext& context = developer()) {
  for (const Case& c : cases) {
    EXPECT_EQ(reason_of(guard_bash(c.line, context, false, context.root, 0)), c.refusal) << c.line;
  }
}

TEST(GitInvocation, EnvironmentGlobalOptionsAndSubcommand) {
  const Case cases[] = {
      {"git -c core.hooksPath=x status", config("git -c core.hooksPath=x status")},
      {"git -ccore.pager=x log", config("git -ccore.pager=x log")},
      {"git --config-env=core.pager=X log", config("git --config-env=core.pager=X log")},
      {"GIT_CONFIG_COUNT=1 git log", config("git log")},
      {"env GIT_CONFIG_GLOBAL=/tmp/x git status", config("git status")},
      {"git -C ../other status", std::nullopt},
      {"git -C ../other commit -m x", redirect("git -C ../other commit -m x")},
      {"git -C../other merge x", redirect("git -C../other merge x")},
      {"GIT_DIR=/x/.git git commit", redirect("git commit")},
      {"git --work-tree=/x restore a", redirect("git --work-tree=/x restore a")},
      {"git --bare commit", redirect("git --bare commit")},
      {"git --git-dir /x log", std::nullopt},
      {"git --version", std::nullopt},
      {"git -h", std::nullopt},
      {"git -C", std::nullopt},
      {"git", std::nullopt},
      {"git --no-pager log --oneline -5", std::nullopt},
      {"git --list-cmds push status", std::nullopt},
      {"echo git credential fill", credential("git credential fill")},
      {"git credential-osxkeychain get", credential("git credential-osxkeychain get")},
      {"git log --output=out.txt", output("git log --output=out.txt")},
      {"git show --output out.txt HEAD", output("git show --output out.txt HEAD")},
      {"git diff --stat", std::nullopt},
      {"git rm .github/workflows/ci.yml", ci(".github/workflows/ci.yml")},
      {"git mv x .gitlab-ci.yml", ci(".gitlab-ci.yml")},
      {"git restore .claude/settings.json", settings(".claude/settings.json")},
      {"git commit -m \"touch .claude\"", std::nullopt},
      {"git commit -F .agents/msg", std::nullopt},
      {"git commit -m x .agents/handoff.md", settings(".agents/handoff.md")},
      {"git commit -qam 'keep .agents/ out' --message=.claude/x", std::nullopt},
      {"git tag -am 'see .claude' v1", std::nullopt},
      {"git restore -s x .claude/a", settings(".claude/a")},
      {"git restore -m .claude/settings.json", settings(".claude/settings.json")},
      {"git add .github/workflows/ci.yml", std::nullopt},
      {"git remote -v", std::nullopt},
      {"git -C x remote get-url origin", std::nullopt},
      {"git -C x worktree list", std::nullopt},
      {"git -C x worktree add ../x", redirect("git -C x worktree add ../x")},
      {"git -C x stash list", std::nullopt},
      {"git status && git -C x commit", redirect("git -C x commit")},
      {"git log | git -c a=b status", config("git -c a=b status")},
  };
  check(cases);
}

TEST(GitInvocation, ConfigReadsOnly) {
  const Case cases[] = {
      {"git config --get user.name", std::nullopt},
      {"git config --global --list", std::nullopt},
      {"git config -l", std::nullopt},
      {"git config --show-origin --get-all remote.origin.url", std::nullopt},
      {"git config -f .gitmodules --get-regexp path", std::nullopt},
      {"git config --type=bool --default false --get x.y", std::nullopt},
      {"git config --name-only --get-regexp alias", std::nullopt},
      {"git config get user.name", std::nullopt},
      {"git config list", std::nullopt},
      {"git -C ../x config --get user.name", std::nullopt},
      {"git config user.name Ann", config("git config user.name Ann")},
      {"git config user.name", std::nullopt},
      {"git config alias.unstage", std::nullopt},
      {"git config --global user.email", std::nullopt},
      {"git config --unset x.y", config("git config --unset x.y")},
      {"git config --show-origin user.name", std::nullopt},
      {"git config --add x.y z", config("git config --add x.y z")},
      {"git config --show-scope core.pager less", config("git config --show-scope core.pager less")},
      {"git config alias.get list", config("git config alias.get list")},
      {"git config core.pager --get", config("git config core.pager --get")},
      {"git config -f list core.pager less", config("git config -f list core.pager less")},
      {"git config --li", config("git config --li")},
      {"git config", config("git config")},
  };
  check(cases);
}

TEST(GitInvocation, AddStashAndClean) {
  const Case cases[] = {
      {"git add -f build/out", force_add("git add -f build/out")},
      {"git add -vf x", force_add("git add -vf x")},
      {"git add --force x", force_add("git add --force x")},
      {"git add --fo .env", force_add("git add --fo .env")},
      {"git add -A", std::nullopt},
      {"git add -- -f", std::nullopt},
      {"git add config/.env.production", secret_add("git add config/.env.production",
                                                    "config/.env.production")},
      {"git add .env", secret_add("git add .env", ".env")},
      {"git add src .envrc", secret_add("git add src .envrc", ".envrc")},
      {"git add deploy/key.PEM", secret_add("git add deploy/key.PEM", "deploy/key.PEM")},
      {"git add ':(top)x/cert.p12'", secret_add("git add :(top)x/cert.p12", ":(top)x/cert.p12")},
      {"git add ':/id_ed25519'", secret_add("git add :/id_ed25519", ":/id_ed25519")},
      {"git add -- id_rsa", secret_add("git add -- id_rsa", "id_rsa")},
      {"git add .env.example ./.ENV.SAMPLE .env.dist x.pub id_rsa.pub", std::nullopt},
      {"git add ':!secrets/.env' ':^x.pem' ':(exclude)y/.env' ':(top' sub/", std::nullopt},
      {"git add .env/", std::nullopt},
      {"git stash pop", stash_take("git stash pop")},
      {"git stash drop stash@{0}", stash_take("git stash drop stash@{0}")},
      {"git stash clear", stash_take("git stash clear")},
      {"git stash apply abc123", std::nullopt},
      {"git stash", std::nullopt},
      {"git stash -a", stash_ignored("git stash -a")},
      {"git stash push --all", stash_ignored("git stash push --all")},
      {"git stash push -am msg", stash_ignored("git stash push -am msg")},
      {"git stash save --al", stash_ignored("git stash save --al")},
      {"git stash push -m all", std::nullopt},
      {"git stash push -ma", std::nullopt},
      {"git stash push -u -- -a", std::nullopt},
      {"git stash list", std::nullopt},
      {"git clean -fdx", clean_ignored("git clean -fdx")},
      {"git clean -n -X", clean_ignored("git clean -n -X")},
      {"git clean -fd", std::nullopt},
      {"git clean -n -- -x", std::nullopt},
      {"git clean -f .agents", settings(".agents")},
  };
  check(cases);
}

TEST(GitBranches, Checkout) {
  const Case cases[] = {
      {"git checkout feat", std::nullopt},
      {"git switch feat", std::nullopt},
      {"git checkout", std::nullopt},
      {"git checkout -q feat", std::nullopt},
      {"git checkout main -- src/a.c", std::nullopt},
      {"git checkout main", off_branch("git checkout main", "feat")},
      {"git checkout src/app.py", off_branch("git checkout src/app.py", "feat")},
      {"git switch -c x", off_branch("git switch -c x", "feat")},
      {"git checkout -", off_branch("git checkout -", "feat")},
      {"git switch --detach", off_branch("git switch --detach", "feat")},
      {"git checkout --orphan=x", off_branch("git checkout --orphan=x", "feat")},
      {"git switch feat -- main", std::nullopt},
      {"git checkout feat -- .agents/ROLE", settings("git checkout feat -- .agents/ROLE")},
      {"git checkout -- .agents/ROLE", settings(".agents/ROLE")},
      {"git checkout -- src/a.c", std::nullopt},
  };
  check(cases);

  GuardContext detached = developer();
  detached.branch.reset();
  const Case on_detached[] = {
      {"git checkout x", off_branch("git checkout x", "(none)")},
      {"git checkout", std::nullopt},
      {"git push origin HEAD", std::nullopt},
      {"git push origin anything-else", push_other("git push origin anything-else", "(none)")},
  };
  check(on_detached, detached);

  GuardContext reviewer = developer();
  reviewer.role = "reviewer";
  const Case for_reviewer[] = {
      {"git checkout main", off_branch("git checkout main", "feat", true)},
  };
  check(for_reviewer, reviewer);
}

TEST(GitBranches, BranchAndFetch) {
  const Case cases[] = {
      {"git branch", std::nullopt},
      {"git branch -a", std::nullopt},
      {"git branch -vv --list 'feat*'", std::nullopt},
      {"git branch --contains abc", std::nullopt},
      {"git branch --show-current", std::nullopt},
      {"git branch --no-contains abc topic", std::nullopt},
      {"git branch --format='%(refname)' x", std::nullopt},
      {"git branch topic", creates_branch("git branch topic")},
      {"git branch topic abc123", creates_branch("git branch topic abc123")},
      {"git branch -d old", writes_branch("git branch -d old")},
      {"git branch -M x", writes_branch("git branch -M x")},
      {"git branch --set-upstream-to=origin/feat", writes_branch("git branch --set-upstream-to=origin/feat")},
      {"git branch -vu x", writes_branch("git branch -vu x")},
      {"git fetch", std::nullopt},
      {"git fetch origin", std::nullopt},
      {"git fetch origin main", std::nullopt},
      {"git fetch origin main:", std::nullopt},
      {"git fetch --depth 1 origin main", std::nullopt},
      {"git fetch origin:x", std::nullopt},  // the remote is not judged
      {"git fetch origin main:main", fetch_local("git fetch origin main:main")},
      {"git fetch origin +refs/heads/*:refs/heads/*",
       fetch_local("git fetch origin +refs/heads/*:refs/heads/*")},
      {"git fetch --stdin origin", fetch_stdin("git fetch --stdin origin")},
      {"git fetch --st origin", fetch_stdin("git fetch --st origin")},
      {"git fetch --refmap=a:b origin", fetch_refmap("git fetch --refmap=a:b origin")},
      {"git fetch --refm a:b origin", fetch_refmap("git fetch --refm a:b origin")},
      {"git fetch --refmap= origin", std::nullopt},
  };
  check(cases);
}

TEST(GitBranches, Push) {
  const Case cases[] = {
      {"git push", std::nullopt},
      {"git push -u origin", std::nullopt},
      {"git push -u origin HEAD", std::nullopt},
      {"git push origin @", std::nullopt},
      {"git push origin feat", std::nullopt},
      {"git push origin refs/heads/feat", std::nullopt},
      {"git push origin HEAD:refs/heads/feat", std::nullopt},
      {"git push origin HEAD:feat", std::nullopt},
      {"git push -o ci.skip origin feat", std::nullopt},
      {"git push origin main", push_trunk("git push origin main")},
      {"git push origin HEAD:refs/heads/main", push_trunk("git push origin HEAD:refs/heads/main")},
      {"git push --all", push_trunk("git push --all")},
      {"git push origin other", push_other("git push origin other")},
      {"git push origin release-2", push_other("git push origin release-2")},
      {"git push origin HEAD:refs/heads/other", push_other("git push origin HEAD:refs/heads/other")},
      {"git push origin refs/qmr/x:refs/qmr/x", push_other("git push origin refs/qmr/x:refs/qmr/x")},
      {"git push origin refs/heads/main:x/main", push_other("git push origin refs/heads/main:x/main")},
      {"git push origin refs/tags/release-2", push_tag("git push origin refs/tags/release-2")},
      {"git push --tags", push_tag("git push --tags")},
      {"git push --follow-tags origin feat", push_tag("git push --follow-tags origin feat")},
      {"git push --force", push_force("git push --force")},
      {"git push -f", push_force("git push -f")},
      {"git push -uf origin feat", push_force("git push -uf origin feat")},
      {"git push --force-with-lease origin feat", push_force("git push --force-with-lease origin feat")},
      {"git push origin +feat", push_force("git push origin +feat")},
      {"git push origin :old", push_force("git push origin :old")},
      {"git push --delete origin x", push_force("git push --delete origin x")},
      {"git push -- origin -f", push_other("git push -- origin -f")},
  };
  check(cases);

  GuardContext no_trunk = developer();
  no_trunk.trunk.reset();
  const Case without_trunk[] = {
      {"git push --force", push_force("git push --force", "<trunk>")},
      {"git push origin main", push_other("git push origin main")},
  };
  check(without_trunk, no_trunk);

  GuardContext on_trunk = developer();
  on_trunk.branch = "main";
  const Case named_like_trunk[] = {
      {"git push origin main", push_trunk("git push origin main")},
      // From a worktree on the trunk, HEAD is the trunk.
      {"git push origin HEAD", push_trunk("git push origin HEAD")},
      {"git push -u origin @", push_trunk("git push -u origin @")},
      {"git push origin HEAD:refs/heads/feat", push_other("git push origin HEAD:refs/heads/feat", "main")},
  };
  check(named_like_trunk, on_trunk);
}

std::string program(std::string_view d) {
  return q(d) + " names a program for git to run (--upload-pack, --receive-pack, --exec, "
                "GIT_SSH_COMMAND …), which the guard cannot judge; run git without it";
}
std::string ref_write(std::string_view d) {
  return shared(d, "writes a ref directly", "work on your own branch only");
}

// git takes any unambiguous beginning of a long option for the whole option.
TEST(GitSpellings, AbbreviatedLongOptions) {
  const Case cases[] = {
      {"git push --mirr", push_force("git push --mirr")},
      {"git push --m origin", push_force("git push --m origin")},
      {"git push --delet origin x", push_force("git push --delet origin x")},
      {"git push --forc", push_force("git push --forc")},
      {"git push --pru origin", push_force("git push --pru origin")},
      {"git push --al", push_trunk("git push --al")},
      {"git push --ta", push_tag("git push --ta")},
      {"git push --follow origin feat", push_tag("git push --follow origin feat")},
      {"git stash push --al", stash_ignored("git stash push --al")},
      {"git stash --a", stash_ignored("git stash --a")},
      {"git checkout --orph x", off_branch("git checkout --orph x", "feat")},
      {"git switch --cre x", off_branch("git switch --cre x", "feat")},
      {"git switch --det", off_branch("git switch --det", "feat")},
      {"git branch --del x", writes_branch("git branch --del x")},
      {"git branch --mov x y", writes_branch("git branch --mov x y")},
      {"git branch --set-up origin/x", writes_branch("git branch --set-up origin/x")},
      {"git log --outp=x", output("git log --outp=x")},
      // Everyday options that share a beginning pass.
      {"git push --dry-run origin feat", std::nullopt},
      {"git push --atomic origin feat", std::nullopt},
      {"git push --porcelain origin feat", std::nullopt},
      {"git stash push --keep-index", std::nullopt},
      {"git branch --merged", std::nullopt},
      {"git log --oneline -5", std::nullopt},
  };
  check(cases);
}

// Options that bash makes from $'…', a brace expansion or $IFS are judged as git gets them.
TEST(GitSpellings, OptionsBashMakes) {
  const Case cases[] = {
      {"git push $'--force'", push_force("git push --force")},
      {"git push $'\\x2d\\x2dforce' origin feat", push_force("git push --force origin feat")},
      {"git push --{force,x}", push_force("git push --force --x")},
      {"git push -{u,f} origin feat", push_force("git push -u -f origin feat")},
      {"git${IFS}push${IFS}-f", push_force("git push -f")},
      {"git push origin $'+feat'", push_force("git push origin +feat")},
      {"git stash push --{all,x}", stash_ignored("git stash push --all --x")},
      {"git checkout --{orphan,x} y", off_branch("git checkout --orphan --x y", "feat")},
      // The everyday forms of the same spellings.
      {"git push -{u,} origin feat", std::nullopt},
      {"git log --format=$'%h\\t%s' -3", std::nullopt},
      {"git add src/{a,b}.c", std::nullopt},
      {"git commit -m $'one\\n\\ntwo'", std::nullopt},
  };
  check(cases);
}

// Options, variables and subcommands that make git run a program or move a shared ref.
TEST(GitSpellings, ProgramsAndSharedRefs) {
  const Case cases[] = {
      {"git fetch --upload-pack='sh -c id' origin",
       program("git fetch --upload-pack=sh -c id origin")},
      {"git ls-remote --upl=x origin", program("git ls-remote --upl=x origin")},
      {"git clone -u x origin y", program("git clone -u x origin y")},
      {"git push --receive-pack=x origin feat", program("git push --receive-pack=x origin feat")},
      {"git push --exec=x origin feat", program("git push --exec=x origin feat")},
      {"git archive --remote=origin --exec=x HEAD", program("git archive --remote=origin --exec=x HEAD")},
      {"GIT_SSH_COMMAND='sh -c id' git fetch", program("git fetch")},
      {"GIT_PROXY_COMMAND=x git ls-remote origin", program("git ls-remote origin")},
      {"git -c core.sshCommand=x fetch", config("git -c core.sshCommand=x fetch")},
      {"git config core.fsmonitor x", config("git config core.fsmonitor x")},
      {"git config alias.st '!sh -c id'", config("git config alias.st !sh -c id")},
      {"git update-ref refs/heads/main HEAD", ref_write("git update-ref refs/heads/main HEAD")},
      {"git update-ref -d refs/heads/feat", ref_write("git update-ref -d refs/heads/feat")},
      {"git update-ref --stdin", ref_write("git update-ref --stdin")},
      {"git symbolic-ref HEAD refs/heads/main", ref_write("git symbolic-ref HEAD refs/heads/main")},
      {"git pull origin main:main", fetch_local("git pull origin main:main")},
      {"git pull origin +x:refs/heads/x", fetch_local("git pull origin +x:refs/heads/x")},
      // The forms members use.
      {"git fetch origin", std::nullopt},
      {"git ls-remote origin", std::nullopt},
      {"git fetch -u origin feat", std::nullopt},
      {"git pull origin main", std::nullopt},
      {"git pull --rebase origin main", std::nullopt},
      {"git symbolic-ref HEAD", std::nullopt},
      {"git symbolic-ref --short HEAD", std::nullopt},
      {"git update-ref refs/heads/feat HEAD~1", std::nullopt},
      {"GIT_EDITOR=true git rebase --continue", std::nullopt},
  };
  check(cases);
}

// A git run in the person's checkout or another member's worktree, reached by cd or by
// the call's own directory, acts there: a writing command is refused as -C would be.
TEST(GitSpellings, GitOutsideTheOwnWorktree) {
  const GuardContext c = developer();
  const std::optional<std::string> project = "/nonexistent/proj";
  EXPECT_EQ(reason_of(guard_bash("git commit -am x", c, false, project, 0)), redirect("git commit -am x"));
  EXPECT_EQ(reason_of(guard_bash("cd ../.. && git merge x", c, false, c.root, 0)), redirect("git merge x"));
  EXPECT_EQ(reason_of(guard_bash("cd ../other && git reset --hard", c, false, c.root, 0)),
            redirect("git reset --hard"));
  EXPECT_EQ(reason_of(guard_bash("git status", c, false, project, 0)), std::nullopt);
  EXPECT_EQ(reason_of(guard_bash("cd src && git commit -am x", c, false, c.root, 0)), std::nullopt);
  EXPECT_EQ(reason_of(guard_bash("cd /tmp/x && git init", c, false, c.root, 0)), std::nullopt);
}

// A message is prose: the settings folders named in it are no path.
TEST(GitSpellings, MessagesNamingSettings) {
  const Case cases[] = {
      {"git commit -am 'move .claude/settings.json aside'", std::nullopt},
      {"git tag -am 'keeps .agents/ out' v1", std::nullopt},
      {"git commit -m x .claude/settings.json", settings(".claude/settings.json")},
  };
  check(cases);
}

}  // namespace
}  // namespace qmr::guard
