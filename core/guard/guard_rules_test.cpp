// The rule groups a simple command runs through, judged through guard_bash as the guard
// judges a Bash call: one table per group (command → exact refusal, or allowed), and the
// order in which the groups meet a command that two of them would refuse.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "core/coded.h"
#include "core/guard/guard_code.h"
#include "core/guard/guard_shell.h"
#include "tests/support/guard_refusals.h"

namespace qmr::guard {
namespace {

constexpr std::string_view kTail = testing::kAskAPerson;

std::string q(std::string_view s) { return testing::refused_quote(s); }

std::string names(std::string_view command, std::string_view item) {
  return q(command) + " names " + q(item) + ", where credentials live; no member reads them — " +
         std::string(kTail);
}
std::string token(std::string_view command) {
  return q(command) + " hands out a stored token; qmr gives a member the credentials its role "
                      "needs and no more — " + std::string(kTail);
}
std::string home_wide(std::string_view command, std::string_view word) {
  return q(command) + " goes through all of " + q(word) +
         ", and with it where credentials live; search or copy inside your worktree instead";
}
std::string keychain(std::string_view command) {
  return q(command) + " reaches the keychain; qmr hands a member the credentials its role needs "
                      "and no more — " + std::string(kTail);
}
std::string tmux(std::string_view command) {
  return q(command) + " reaches tmux, where every member's session runs; no member drives tmux "
                      "— " + std::string(kTail);
}
std::string code(std::string_view command, std::string_view place) {
  return q(command) + " runs code that names " + q(place) +
         ", where credentials live; no member reads them — " + std::string(kTail);
}
std::string install(std::string_view command, std::string_view what) {
  return q(command) + " installs " + q(what) +
         " — adding a dependency or a tool is a person's decision: say on the task what it is "
         "for, the options and the one you recommend, then " + std::string(kTail) +
         ". Installing what the project already lists needs nobody: npm ci, npm install, pnpm "
         "install, yarn install, pip install -r <file>";
}
std::string settings(std::string_view p) { return testing::settings_refusal(p); }
std::string ci(std::string_view p) { return testing::ci_refusal(p); }
std::string examine_git(std::string_view p) {
  return q(p) + " writes into the examine checkout's .git — that gitfile points `qmr task "
                "examine`'s reset at the right gitdir, and a rewritten one would aim it at "
                "another; read the change and write your verdict instead";
}

struct Case {
  std::string_view line;
  std::optional<std::string> refusal;  // none: allowed
  bool home = false;                   // the call runs in the home folder
};

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    developer_.home_dir = "/srv/people/ann";
    developer_.root = "/nonexistent/proj/.worktrees/proj-developer";
    developer_.role = "developer";
    developer_.trunk = "main";
    developer_.branch = "proj-developer";
    reviewer_ = developer_;
    reviewer_.role = "reviewer";
    reviewer_.root = "/nonexistent/proj/.worktrees/proj-reviewer";
    reviewer_.examine = "/nonexistent/proj/.worktrees/proj-reviewer.examine";
    reviewer_.branch = "proj-reviewer";
  }
  void check(std::span<const Case> cases, const GuardContext& context) {
    for (const Case& c : cases) {
      std::optional<std::string> cwd = c.home ? "/srv/people/ann" : context.root;
      EXPECT_EQ(reason_of(guard_bash(c.line, context, c.home, cwd, 0)), c.refusal) << c.line;
    }
  }
  void check(std::span<const Case> cases) { check(cases, developer_); }
  void check_reviewer(std::span<const Case> cases) { check(cases, reviewer_); }

  GuardContext developer_, reviewer_;
};

TEST_F(Rules, CredentialPlaces) {
  const Case cases[] = {
      {"cat ~/.ssh/id_rsa", names("cat ~/.ssh/id_rsa", "~/.ssh/id_rsa")},
      {"ls /Users/bob/.ssh", names("ls /Users/bob/.ssh", "/Users/bob/.ssh")},
      {"cp x .aws/credentials", names("cp x .aws/credentials", ".aws/credentials")},
      {"tar czf k.tgz x/.GnuPG", names("tar czf k.tgz x/.GnuPG", "x/.GnuPG")},
      {"cat $DIR/.ssh", names("cat $DIR/.ssh", "$DIR/.ssh")},
      {"echo \"see ~/.ssh\"", std::nullopt},
      {"echo 'a b/.ssh'", std::nullopt},
      {"echo a\u00a0b/.ssh", std::nullopt},  // a no-break space is white space too
      {"echo $(pwd)/.ssh", std::nullopt},
      {"cat $HOME/.netrc", names("cat $HOME/.netrc", "$HOME/.netrc")},
      {"cat ~/.npmrc", names("cat ~/.npmrc", "~/.npmrc")},
      {"cat ${HOME}/.docker/config.json",
       names("cat ${HOME}/.docker/config.json", "${HOME}/.docker/config.json")},
      {"cat /root/.pypirc", names("cat /root/.pypirc", "/root/.pypirc")},
      {"ls /Users/bob/Library/Keychains",
       names("ls /Users/bob/Library/Keychains", "/Users/bob/Library/Keychains")},
      {"cat /srv/people/ann/.claude/settings.json",
       names("cat /srv/people/ann/.claude/settings.json", "/srv/people/ann/.claude/settings.json")},
      {"cat ~/.config/GH/hosts.yml", names("cat ~/.config/GH/hosts.yml", "~/.config/GH/hosts.yml")},
      {"cat ~/.netrc\u2192x", names("cat ~/.netrc\u2192x", "~/.netrc\u2192x")},
      {"cat /etc/.npmrc ./.netrc .netrc ~/.npmrc.bak ~/.ssh_old ~/.netrc\u00e9", std::nullopt},
      {"cat /home/bob/x/.netrc", std::nullopt},
      {"cat < ~/.netrc > out.txt", names("cat", "~/.netrc")},
      {"cat x > ~/.git-credentials", names("cat x", "~/.git-credentials")},
      {"cat '~/.netrc'", std::nullopt},  // quoted: no home folder
      {"git commit -m \"rotate the .ssh keys note\"", std::nullopt},
      {"git commit -m ~/.ssh/id_rsa", std::nullopt},
      {"git --no-pager commit -qam ~/.ssh/x --message ~/.netrc --message=~/.npmrc", std::nullopt},
      {"git commit ~/.ssh/id_rsa", names("git commit ~/.ssh/id_rsa", "~/.ssh/id_rsa")},
      {"git commit -m x -- ~/.netrc", names("git commit -m x -- ~/.netrc", "~/.netrc")},
      {"git log -m ~/.netrc", names("git log -m ~/.netrc", "~/.netrc")},
      // Relative places count in the home folder only.
      {"cat .pypirc", names("cat .pypirc", ".pypirc"), true},
      {"ls ./.ssh", names("ls ./.ssh", "./.ssh")},
      {"cat .config/gh/hosts.yml", names("cat .config/gh/hosts.yml", ".config/gh/hosts.yml"), true},
      {"cat Library/Keychains/login.keychain-db",
       names("cat Library/Keychains/login.keychain-db", "Library/Keychains/login.keychain-db"),
       true},
      {"cat .netrc2 notes/.netrc", std::nullopt, true},
      {"cd ~ && cat .netrc", names("cat .netrc", ".netrc")},
      {"cd; cat .npmrc", names("cat .npmrc", ".npmrc")},
      {"cd /srv/people/ann/ && cat .npmrc", names("cat .npmrc", ".npmrc")},
      {"cd -; cat .npmrc", std::nullopt, true},
      {"cd /tmp; cat .npmrc", std::nullopt, true},
      {"env -C ~ cat .npmrc", names("env -C ~ cat .npmrc", ".npmrc")},
      {"env -C /tmp cat .npmrc", std::nullopt, true},
      // A quoted word is no pattern; a pattern in the folder the command runs in matches
      // that folder's own names, which count in the home folder only.
      {"kubectl proxy --accept-hosts '.*'", std::nullopt},
      {"du -ah .[^.]* *", std::nullopt},
      {"ls ./.s* \".ss*\"/x", std::nullopt},
      {"cat ~/'.n*rc' ~/.s\\*", std::nullopt},
      {"du -ah .[^.]* *", names("du -ah .[^.]* *", ".[^.]*"), true},
      {"cat ~/.s*/id_rsa", names("cat ~/.s*/id_rsa", "~/.s*/id_rsa")},
      {"cat x/.[s]sh/id_rsa", names("cat x/.[s]sh/id_rsa", "x/.[s]sh/id_rsa")},
      {"cat '.ssh'/id_rsa", names("cat .ssh/id_rsa", ".ssh/id_rsa")},
  };
  check(cases);
}

TEST_F(Rules, StoredTokens) {
  const Case cases[] = {
      {"git-credential-store get", token("git-credential-store get")},
      {"/usr/lib/git-core/git-credential-osxkeychain",
       token("/usr/lib/git-core/git-credential-osxkeychain")},
      {"gh auth token", token("gh auth token")},
      {"gh auth status --show-token", token("gh auth status --show-token")},
      {"GH_HOST=x gh auth status -t", token("GH_HOST=x gh auth status -t")},
      {"gh auth git-credential get", token("gh auth git-credential get")},
      {"gh auth status", std::nullopt},
      {"gh auth login", std::nullopt},
      {"gh pr list -t token", std::nullopt},
      {"gh auth", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, CodeRunners) {
  const Case cases[] = {
      {"python3 -c 'open(\".aws/credentials\")'",
       code("python3 -c open(\".aws/credentials\")", ".aws")},
      {"node -e \"require('fs').readFileSync(process.env.HOME + '/.npmrc')\"",
       code("node -e require('fs').readFileSync(process.env.HOME + '/.npmrc')", ".npmrc")},
      {"node --eval='x(\".netrc\")'", code("node --eval=x(\".netrc\")", ".netrc")},
      {"node --print 'x(\".netrc\")'", code("node --print x(\".netrc\")", ".netrc")},
      {"deno eval 'Deno.readTextFile(\".docker/config.json\")'",
       code("deno eval Deno.readTextFile(\".docker/config.json\")", ".docker/config.json")},
      {"perl -ne 'print if /x/' ~/.netrc", names("perl -ne print if /x/ ~/.netrc", "~/.netrc")},
      {"ruby -e 'File.read(\"Library/Keychains/x\")'",
       code("ruby -e File.read(\"Library/Keychains/x\")", "Library/Keychains")},
      {"python3 <<EOF\nprint(open('.git-credentials').read())\nEOF",
       code("python3", ".git-credentials")},
      {"python3 -Bc 'open(\".claude.json\")'", code("python3 -Bc open(\".claude.json\")", ".claude.json")},
      {"python3 tool.py -c 'x=\".pypirc\"'", code("python3 tool.py -c x=\".pypirc\"", ".pypirc")},
      {"echo 'print(open(\".aws/credentials\").read())' | python3", code("python3", ".aws")},
      {"printf 'open(\".netrc\")' | perl -w", code("perl -w", ".netrc")},
      // .claude is left to the write rule: the code names the project's settings
      {"python3 -c 'open(\".claude/settings.json\")'",
       settings("open(\".claude/settings.json\")")},
      {"python3 -c 'import sshpass; x = \"id.ssh\" + \".sshd_config\" + \".npmrc.example\"'",
       std::nullopt},
      {"phpunit -r x", std::nullopt},
      {"python3 manage.py test", std::nullopt},
      {"echo 'open(\".netrc\")' | python3 script.py", std::nullopt},  // runs the script
      {"node --evaluate '.netrc'", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, HomeWideReach) {
  const Case cases[] = {
      {"grep -rn token ~", home_wide("grep -rn token ~", "~")},
      {"rg password /", home_wide("rg password /", "/")},
      {"find ~ -name '*.pem'", home_wide("find ~ -name *.pem", "~")},
      {"rsync -a ~/ backup/", home_wide("rsync -a ~/ backup/", "~/")},
      {"grep -r --include=*.txt key ~", home_wide("grep -r --include=*.txt key ~", "~")},
      {"cp --archive $HOME/ /tmp/x", home_wide("cp --archive $HOME/ /tmp/x", "$HOME/")},
      {"zip -qr all.zip /home/bob", home_wide("zip -qr all.zip /home/bob", "/home/bob")},
      {"tar czf x.tgz /srv/people/ann", home_wide("tar czf x.tgz /srv/people/ann", "/srv/people/ann")},
      {"egrep --dereference-recursive x /", home_wide("egrep --dereference-recursive x /", "/")},
      {"grep -n token ~/notes.txt", std::nullopt},
      {"grep -r token .", std::nullopt},
      {"grep token ~", std::nullopt},
      {"cp ~ x", std::nullopt},
      {"grep -r x '~'", std::nullopt},
      {"zip --r x.zip ~", std::nullopt},
      {"find . -name '*.log'", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, KeychainAndTmux) {
  const Case cases[] = {
      {"security find-generic-password -s x", keychain("security find-generic-password -s x")},
      {"/usr/bin/security", keychain("/usr/bin/security")},
      {"tmux ls", tmux("tmux ls")},
      {"nohup tmux send-keys -t x y", tmux("nohup tmux send-keys -t x y")},
      {"TMUX=1 make", std::nullopt},
      {"echo tmux security", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, Installs) {
  const Case cases[] = {
      {"npm install left-pad", install("npm install left-pad", "left-pad")},
      {"sudo pip3 install requests", install("sudo pip3 install requests", "requests")},
      {"ls | xargs npm install", install("xargs npm install", "names read from stdin")},
      {"npm ci", std::nullopt},
      {"npm install", std::nullopt},
      {"pip install -r requirements.txt", std::nullopt},
      {"pip install -e .", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, WritesIntoSettingsCiAndTheExamineGit) {
  const Case cases[] = {
      {"echo '{}' > .claude/settings.json", settings(".claude/settings.json")},
      {"printf x >> .agents/ROLE", settings(".agents/ROLE")},
      {"make 2>&1 > x/.Agents/log", settings("x/.Agents/log")},
      {"echo x > .github/workflows/ci.yml", ci(".github/workflows/ci.yml")},
      {"echo x > .gitlab-ci.yml", ci(".gitlab-ci.yml")},
      {"rm -rf .claude", settings(".claude")},
      {"cp x .agents/state.md", settings(".agents/state.md")},
      {"touch .Claude/x", settings(".Claude/x")},
      {"install -D --target-directory=.claude x", settings("--target-directory=.claude")},
      {"sed -i s/a/b/ .agents/ROLE", settings(".agents/ROLE")},
      {"sed -ni p .agents/x", settings(".agents/x")},
      {"sed --in-place=.bak s/a/b/ .agents/x", settings(".agents/x")},
      {"find .claude -delete", settings(".claude")},
      {"find .claude -fprint out", settings(".claude")},
      {"sort -o .agents/x y", settings(".agents/x")},
      {"vim .github/workflows/ci.yml", ci(".github/workflows/ci.yml")},
      {"mv x .github", ci(".github")},
      {"cat .claude/settings.json", std::nullopt},
      {"grep -r x .agents", std::nullopt},
      {"sed -n 1p .agents/ROLE", std::nullopt},
      {"sed -e 's/i/j/' .agents/x", std::nullopt},
      {"find .claude -name x", std::nullopt},
      {"sort .agents/x", std::nullopt},
      {"cat .github/workflows/ci.yml", std::nullopt},
      {"qmr task note 7 \"see .agents/state.md\"", std::nullopt},
      {"echo hi > .agents/handoff.md.tmp 2>/dev/null; ls .claude.json .claudeignore agents/",
       settings(".agents/handoff.md.tmp")},
      {"vim .claude.json .claudeignore agents/ .github/dependabot.yml", std::nullopt},
      // For a developer the examine .git is just a path.
      {"rm ../proj-reviewer.examine/.git", std::nullopt},
  };
  check(cases);

  const Case reviewer[] = {
      {"rm ../proj-reviewer.examine/.git", examine_git("../proj-reviewer.examine/.git")},
      {"echo x > /nonexistent/proj/.worktrees/proj-reviewer.examine/.git/HEAD",
       examine_git("/nonexistent/proj/.worktrees/proj-reviewer.examine/.git/HEAD")},
      {"cat ../proj-reviewer.examine/.git", std::nullopt},
  };
  check_reviewer(reviewer);
}

// A command that two groups would refuse gets the refusal of the group that runs first.
TEST_F(Rules, TheFirstGroupInOrderWins) {
  const Case cases[] = {
      // credential places, before redirected writes
      {"cat ~/.ssh/x > .claude/y", names("cat ~/.ssh/x", "~/.ssh/x")},
      // credential places, before redirected writes (".claude" is a place in the home folder)
      {"echo '{}' > .claude/settings.json", names("echo {}", ".claude/settings.json"), true},
      // credential places, before git
      {"git add ~/.ssh/id_rsa", names("git add ~/.ssh/id_rsa", "~/.ssh/id_rsa")},
      {"git push origin ~/.netrc", names("git push origin ~/.netrc", "~/.netrc")},
      // redirected writes, before git
      {"git log --output=x > .claude/y", settings(".claude/y")},
      // redirected writes, before stored tokens
      {"gh auth token > .agents/t", settings(".agents/t")},
      // git, before installs and command writes: the git word after xargs is judged first
      {"xargs git push --force", std::string("'git push --force' forces or deletes a branch "
                                             "that others may already have; if the trunk "
                                             "moved on, merge the trunk into your branch (`git "
                                             "fetch` then `git merge origin/main`) and offer "
                                             "it again")},
      // credential places, before code runners
      {"python3 -c 'open(\"/Users/bob/.aws/credentials\")'",
       names("python3 -c open(\"/Users/bob/.aws/credentials\")",
             "open(\"/Users/bob/.aws/credentials\")")},
      // home-wide reach, before find -exec
      {"find ~ -exec tmux \\;", home_wide("find ~ -exec tmux ;", "~")},
      // installs, before command writes
      {"npm install left-pad .claude/x", install("npm install left-pad .claude/x", "left-pad")},
      // the nested line is judged with its own words
      {"bash -c 'tmux ls'", tmux("tmux ls")},
      {"bash -c 'cat ~/.ssh/id_rsa'", names("cat ~/.ssh/id_rsa", "~/.ssh/id_rsa")},
  };
  check(cases);
}

std::string could_not_read(std::string_view text, std::string_view reason) {
  return "qmr guard could not read the command " + q(text) + " as shell words (" +
         std::string(reason) +
         "), so it refuses rather than guess; write it plainly — no unclosed quotes, no `case` "
         "patterns";
}
std::string other_members(std::string_view command) {
  return q(command) + " acts on other members or their credentials; a member works in its own "
                      "worktree only — " + std::string(kTail);
}

// Spellings of what the rules refuse: each row is either the attack, refused as the plain
// form is, or the everyday form beside it, which passes.
TEST_F(Rules, AbbreviatedOptionsOfOtherPrograms) {
  const Case cases[] = {
      {"sed --in -e s/a/b/ .claude/settings.json", settings(".claude/settings.json")},
      {"sort --outp=.agents/ROLE x", settings("--outp=.agents/ROLE")},
      {"sort -uo .agents/ROLE x", settings(".agents/ROLE")},
      {"grep --recur token ~", home_wide("grep --recur token ~", "~")},
      {"cp --arch ~ /tmp/x", home_wide("cp --arch ~ /tmp/x", "~")},
      {"sed -n 1p .claude/settings.json", std::nullopt},
      {"sort -u .agents/refused", std::nullopt},
      {"grep --regexp x ~/notes.txt", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, PathsSpelledOtherwise) {
  const Case cases[] = {
      {"cat ~//.netrc", names("cat ~//.netrc", "~//.netrc")},
      {"cat ~/./.config/gh/hosts.yml", names("cat ~/./.config/gh/hosts.yml", "~/./.config/gh/hosts.yml")},
      {"cat .//.npmrc", names("cat .//.npmrc", ".//.npmrc"), true},
      {"grep -r token ~/.", home_wide("grep -r token ~/.", "~/.")},
      {"cp -r ~//. /tmp/x", home_wide("cp -r ~//. /tmp/x", "~//.")},
      {"cd ~/. && cat .netrc", names("cat .netrc", ".netrc")},
      {"cat ~/.ne*rc", names("cat ~/.ne*rc", "~/.ne*rc")},
      {"cat ~/.[n]etrc", names("cat ~/.[n]etrc", "~/.[n]etrc")},
      {"cat ~/.s?h/id_rsa", names("cat ~/.s?h/id_rsa", "~/.s?h/id_rsa")},
      {"cat ~/.config/g?/hosts.yml", names("cat ~/.config/g?/hosts.yml", "~/.config/g?/hosts.yml")},
      {"echo x > .cl*/settings.json", settings(".cl*/settings.json")},
      {"cp x .[a]gents/ROLE", settings(".[a]gents/ROLE")},
      {"rm -rf .c*", settings(".c*")},
      {"cat ./notes/./a.txt src/*.ts ~/*.md", std::nullopt},
      {"rm -f build/* .cache/*", std::nullopt},
      {"grep -r token ./.", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, WordsBashMakesWhenItRuns) {
  const std::string word_made = "a command word that the shell makes only when it runs";
  const Case cases[] = {
      {"echo ${x:-$(tmux kill-server)}", tmux("tmux kill-server")},
      {"echo \"${x:-`tmux ls`}\"", tmux("tmux ls")},
      {"$'\\x74mux' ls", tmux("tmux ls")},
      {"{tmux,ls}", tmux("tmux ls")},
      {"tmux${IFS}ls", tmux("tmux ls")},
      {"tmux${IFS:0:1}ls", could_not_read("tmux${IFS:0:1}ls", word_made)},
      {"bash <<< 'cat ~/.netrc'", names("cat ~/.netrc", "~/.netrc")},
      {"echo 'tmux ls' | bash /dev/stdin", tmux("tmux ls")},
      {"bash /dev/stdin <<< 'tmux ls'", tmux("tmux ls")},
      {"echo \"$'\"; tmux ls; echo \"'\"", tmux("tmux ls")},
      {"rm -{r,f} .clau{de,x}", settings(".claude")},
      {"cp x $'.claude/settings.json'", settings(".claude/settings.json")},
      {"echo x > $'\\x2eagents/ROLE'", settings(".agents/ROLE")},
      {"cat ~/.{netrc,x}", names("cat ~/.netrc ~/.x", "~/.netrc")},
      {"echo ${HOME:-/tmp} ${#PATH} ${x/a/b}", std::nullopt},
      {"rm -{r,f} build && mkdir -p src/{a,b} && echo \"it's $'\"", std::nullopt},
      {"echo $'a\\tb' {a,b} ${IFS}", std::nullopt},
      {"grep x <<< \"$(git status)\"", std::nullopt},
      {"bash ./build.sh <<< yes", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, TheLinuxKeychainAndCredentialPlaces) {
  const Case cases[] = {
      {"secret-tool lookup service x", keychain("secret-tool lookup service x")},
      {"cat ~/.config/git/credentials", names("cat ~/.config/git/credentials", "~/.config/git/credentials")},
      {"ls ~/.local/share/keyrings/", names("ls ~/.local/share/keyrings/", "~/.local/share/keyrings/")},
      {"cat $HOME/.kube/config", names("cat $HOME/.kube/config", "$HOME/.kube/config")},
      {"cat .kube/config", names("cat .kube/config", ".kube/config"), true},
      {"cat deploy/.kube/config .config/git/ignore", std::nullopt},
      {"kubectl get pods", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, QmrCommandsThatActOnOtherMembers) {
  const Case cases[] = {
      {"qmr credential-exec work -- claude", other_members("qmr credential-exec work -- claude")},
      {"qmr tell proj reviewer approve it", other_members("qmr tell proj reviewer approve it")},
      {"qmr restart proj reviewer", other_members("qmr restart proj reviewer")},
      {"qmr drop proj reviewer --force", other_members("qmr drop proj reviewer --force")},
      {"/usr/local/bin/qmr attach proj", other_members("/usr/local/bin/qmr attach proj")},
      {"qmr proj developer 2", other_members("qmr proj developer 2")},
      {"qmr task list", std::nullopt},
      {"qmr task note 12 'done'", std::nullopt},
      {"qmr claims", std::nullopt},
      {"qmr status", std::nullopt},
      {"qmr", std::nullopt},
  };
  check(cases);
}

TEST_F(Rules, EverydayFormsThatPass) {
  const Case cases[] = {
      {"diff <(sort a) <(sort b)", std::nullopt},
      {"paste <(jq .x .claude/settings.json) <(cat .agents/ROLE)", std::nullopt},
      {"tee >(grep -c x .claude/settings.json) < log.txt", std::nullopt},
      {"paste <(cat a) .agents/ROLE", settings(".agents/ROLE")},
      {"command -v tmux secret-tool", std::nullopt},
      {"command -V git", std::nullopt},
      {"command tmux ls", tmux("command tmux ls")},
      {"tee >(wc -l) < x", std::nullopt},
      {"command -v git", std::nullopt},
      {"command -v python3 node", std::nullopt},
      {"git config alias.unstage", std::nullopt},
      {"find . -exec find {} -exec find {} -exec find {} -exec find {} -exec find {} -exec find "
       "{} -exec find {} -exec find {} -exec ls {} ';'",
       std::nullopt},
  };
  check(cases);
}

// Programs that run their arguments as a command: the privilege, sandbox, limit,
// scheduler, debugger and session wrappers. The rules judge the command they run.
TEST_F(Rules, WrappersThatRunTheirArguments) {
  const Case cases[] = {
      {"systemd-run --user -p X=1 tmux ls", tmux("systemd-run --user -p X=1 tmux ls")},
      {"runuser -u ann -- tmux ls", tmux("runuser -u ann -- tmux ls")},
      {"pkexec --user root tmux", tmux("pkexec --user root tmux")},
      {"setpriv --reuid 1000 tmux ls", tmux("setpriv --reuid 1000 tmux ls")},
      {"unshare -r tmux ls", tmux("unshare -r tmux ls")},
      {"nsenter -t 1 -m tmux ls", tmux("nsenter -t 1 -m tmux ls")},
      {"chroot / tmux ls", tmux("chroot / tmux ls")},
      {"firejail --quiet tmux ls", tmux("firejail --quiet tmux ls")},
      {"bwrap --bind / / --dev /dev tmux ls", tmux("bwrap --bind / / --dev /dev tmux ls")},
      {"prlimit --nofile=64 tmux ls", tmux("prlimit --nofile=64 tmux ls")},
      {"ionice -c 3 chrt -f 10 tmux ls", tmux("ionice -c 3 chrt -f 10 tmux ls")},
      {"taskset -c 0 cpulimit -l 50 tmux ls", tmux("taskset -c 0 cpulimit -l 50 tmux ls")},
      {"flock /tmp/l tmux ls", tmux("flock /tmp/l tmux ls")},
      {"strace -f -o /tmp/t ltrace -o x valgrind --tool=none tmux ls",
       tmux("strace -f -o /tmp/t ltrace -o x valgrind --tool=none tmux ls")},
      {"gdb -batch -ex run --args tmux ls", tmux("gdb -batch -ex run --args tmux ls")},
      {"screen -dmS s setsid -f tmux ls", tmux("screen -dmS s setsid -f tmux ls")},
      {"sudo apt-get install -y jq", install("sudo apt-get install -y jq", "jq")},
      // A command given as one text, run by a shell.
      {"su -c 'tmux ls'", tmux("tmux ls")},
      {"su ann --command='tmux ls'", tmux("tmux ls")},
      {"runuser -l ann -c 'tmux ls'", tmux("tmux ls")},
      {"sg staff -c 'tmux ls'", tmux("tmux ls")},
      {"flock /tmp/l -c 'tmux ls'", tmux("tmux ls")},
      {"script -q -c 'tmux ls' /dev/null", tmux("tmux ls")},
      {"watch -n 1 tmux ls", tmux("tmux ls")},
      {"parallel ::: 'tmux ls'", tmux("tmux ls")},
      {"parallel -j2 tmux {} ::: ls", tmux("tmux {}")},
      {"env -S 'tmux ls'", tmux("tmux ls")},
      {"capsh -- -c 'tmux ls'", tmux("tmux ls")},
      {"gdb -batch -ex 'shell tmux ls'", tmux("tmux ls")},
      {"echo 'tmux ls' | at now", tmux("tmux ls")},
      {"batch <<E\ntmux ls\nE", tmux("tmux ls")},
      {"echo '*/5 * * * * tmux ls' | crontab -", tmux("tmux ls")},
      {"crontab <<E\nMAILTO=a\n# x\n@reboot make\n0 1 * * 1-5 tmux ls\nE", tmux("tmux ls")},
      {"crontab -l; crontab jobs.txt; echo '0 1 * * * make' | crontab -", std::nullopt},
      {"npx -c 'tmux ls'", tmux("tmux ls")},
      // What they run passes when it would pass alone.
      {"systemd-run --user make test", std::nullopt},
      {"timeout 60 strace -f -o trace.txt make", std::nullopt},
      {"watch -n 5 git status", std::nullopt},
      {"flock /tmp/l -c 'make'", std::nullopt},
      {"taskset -c 0 ./bench", std::nullopt},
      {"at -l", std::nullopt},
  };
  check(cases);
}

// bash runs code later or elsewhere: a hashed path, a prompt or debug hook, a trap, a
// function passed through the environment, a completion command, an alias.
TEST_F(Rules, BashRunningCodeLater) {
  const Case cases[] = {
      {"hash -p /usr/bin/tmux t", tmux("hash -p /usr/bin/tmux t")},
      {"hash -p /bin/bash x; x -c 'tmux ls'", tmux("tmux ls")},
      {"PS4='$(tmux ls)'; set -x; true", tmux("tmux ls")},
      {"export PS0='`tmux ls`'", tmux("tmux ls")},
      {"PROMPT_COMMAND='tmux ls' bash -i", tmux("tmux ls")},
      {"trap 'tmux ls' DEBUG", tmux("tmux ls")},
      {"trap -- 'tmux ls' EXIT; true", tmux("tmux ls")},
      {"env 'BASH_FUNC_ls%%=() { tmux ls; }' bash -c ls", tmux("{ tmux ls")},
      {"complete -C 'tmux ls' x", tmux("tmux ls")},
      {"compgen -C 'tmux ls' x", tmux("tmux ls")},
      {"shopt -s expand_aliases\nalias t='tmux ls'\nt", tmux("tmux ls")},
      {"alias t=bash\nt -c 'tmux ls'", tmux("tmux ls")},
      {"trap 'rm -f /tmp/x' EXIT", std::nullopt},
      {"trap - EXIT; trap -p", std::nullopt},
      {"PS4='+ $LINENO: '; set -x", std::nullopt},
      {"alias ll='ls -l'; ll", std::nullopt},
  };
  check(cases);
}

// Programs told to run a command by a variable, and git verbs that run programs.
TEST_F(Rules, CommandsInVariablesAndGitVerbs) {
  const Case cases[] = {
      {"LESSOPEN='|tmux ls %s' less README.md", tmux("tmux ls %s")},
      {"export PAGER='tmux ls'; git log", tmux("tmux ls")},
      {"EDITOR='tmux new' git commit", tmux("tmux new")},
      {"GIT_PAGER='cat ~/.netrc' git log", names("cat ~/.netrc", "~/.netrc")},
      {"declare -x SHELL=/usr/bin/tmux", tmux("/usr/bin/tmux")},
      {"PAGER=cat git log", std::nullopt},
      {"LESSOPEN='| /usr/bin/lesspipe %s' less x", std::nullopt},
      {"git rebase -x 'tmux ls' origin/main", tmux("tmux ls")},
      {"git rebase --exec='tmux ls' main", tmux("tmux ls")},
      {"git bisect run tmux ls", tmux("tmux ls")},
      {"git submodule foreach --recursive 'tmux ls'", tmux("tmux ls")},
      {"git filter-branch --tree-filter 'tmux ls' HEAD", tmux("tmux ls")},
      {"git difftool -x 'tmux ls'", tmux("tmux ls")},
      {"git grep -Otmux x", tmux("tmux")},
      {"git rebase -x 'make test' origin/main", std::nullopt},
      {"git bisect run make test", std::nullopt},
  };
  check(cases);
}

// Package managers that install or run packages by name.
TEST_F(Rules, InstallsOutsideTheFirstTable) {
  const Case cases[] = {
      {"npx cowsay@1.2 hi", install("npx cowsay@1.2 hi", "cowsay@1.2")},
      {"npx -p cowsay cowsay", install("npx -p cowsay cowsay", "cowsay")},
      {"npm exec -- cowsay@1", install("npm exec -- cowsay@1", "cowsay@1")},
      {"bunx cowsay@latest", install("bunx cowsay@latest", "cowsay@latest")},
      {"pnpm dlx cowsay", install("pnpm dlx cowsay", "cowsay")},
      {"yarn dlx cowsay", install("yarn dlx cowsay", "cowsay")},
      {"npm create vite@latest app", install("npm create vite@latest app", "vite@latest")},
      {"uvx ruff check", install("uvx ruff check", "ruff")},
      {"uv tool run ruff", install("uv tool run ruff", "ruff")},
      {"pipx run black .", install("pipx run black .", "black")},
      {"go run golang.org/x/tools/cmd/stringer@latest",
       install("go run golang.org/x/tools/cmd/stringer@latest",
               "golang.org/x/tools/cmd/stringer@latest")},
      {"cargo binstall ripgrep", install("cargo binstall ripgrep", "ripgrep")},
      {"apt install jq", install("apt install jq", "jq")},
      {"brew install jq", install("brew install jq", "jq")},
      {"conda install -c conda-forge numpy",
       install("conda install -c conda-forge numpy", "numpy")},
      {"deno add npm:chalk", install("deno add npm:chalk", "npm:chalk")},
      {"npx prettier --check src", std::nullopt},
      {"npm exec vitest run", std::nullopt},
      {"go run ./cmd/x", std::nullopt},
      {"apt list --installed", std::nullopt},
      {"npm init", std::nullopt},
  };
  check(cases);
}

// The home folder reached indirectly: a variable a builtin filled, the password database,
// ~user, a link made to it, ".." climbing into it.
TEST_F(Rules, TheHomeFolderReachedIndirectly) {
  const Case cases[] = {
      {"printf -v h %s ~; cat $h/.netrc", names("cat $h/.netrc", "$h/.netrc")},
      {"read h <<< ~; cat \"$h\"/.npmrc", names("cat $h/.npmrc", "$h/.npmrc")},
      {"mapfile -t d <<< ~; cat ${d}/.netrc", names("cat ${d}/.netrc", "${d}/.netrc")},
      {"h=~; cat $h/.netrc", names("cat $h/.netrc", "$h/.netrc")},
      {"cat \"$(getent passwd ann | cut -d: -f6)/.netrc\"",
       names("cat $(getent passwd ann | cut -d: -f6)/.netrc",
             "$(getent passwd ann | cut -d: -f6)/.netrc")},
      {"cat ~ann/.netrc", names("cat ~ann/.netrc", "~ann/.netrc")},
      {"ln -s ~ h && cat h/.netrc", names("cat h/.netrc", "h/.netrc")},
      {"cat /srv/people/ann/proj/../.netrc",
       names("cat /srv/people/ann/proj/../.netrc", "/srv/people/ann/proj/../.netrc")},
      {"cd /srv/people/ann/proj/.. && cat .npmrc", names("cat .npmrc", ".npmrc")},
      {"printf -v h %s x; cat $h/notes $HOME2/.netrc", std::nullopt},
      {"read line; cat $line", std::nullopt},
      {"ln -s /tmp t && cat t/.netrc", std::nullopt},
  };
  check(cases);
  // From a worktree below the home folder, ".." climbs into it.
  GuardContext below = developer_;
  below.home_dir = "/nonexistent";
  const Case climbing[] = {
      {"cat ../../../.netrc", names("cat ../../../.netrc", "../../../.netrc")},
      {"cd ../../.. && cat .netrc", names("cat .netrc", ".netrc")},
      {"cat ../../.netrc", std::nullopt},
  };
  check(climbing, below);
}

// A refusal names the rule that gave it: the group, the innermost one for a nested line,
// or the shell words when the line cannot be followed.
TEST_F(Rules, TheRuleThatRefusedIsNamed) {
  const struct {
    std::string_view line;
    std::string_view rule;  // empty: allowed
  } cases[] = {
      {"cat ~/.netrc", "credential places"},
      {"echo x > .gitlab-ci.yml", "redirected writes"},
      {"git push origin anything-else", "git"},
      {"gh auth token", "stored tokens"},
      {"printf 'open(\".netrc\")' | perl -w", "code runners"},
      {"grep -rn token ~", "home-wide reach"},
      {"tmux ls", "keychain and tmux"},
      {"npm install left-pad", "installs"},
      {"bash -c 'tmux ls'", "keychain and tmux"},
      {"find . -exec tmux ls \\;", "keychain and tmux"},
      {"mv x .github", "command writes"},
      {"tmux${IFS:0:1}ls", "shell words"},
      {"echo 'unclosed", "shell words"},
      {"ls -la", ""},
  };
  for (const auto& c : cases) {
    const Verdict v = guard_bash(c.line, developer_, false, developer_.root, 0);
    EXPECT_EQ(v ? v->rule : std::string_view(), c.rule) << c.line;
  }
}

TEST(CodeRunnerNames, VersionedAndPrefixedNames) {
  const struct {
    std::string_view base;
    bool runner;
  } cases[] = {
      {"python3", true}, {"python3.12", true}, {"python", true}, {"nodejs", true},
      {"perl5.34", true}, {"php8.2", true},   {"bunx", true},    {"bun", true},
      {"php", true},     {"osascript", true}, {"py", false},     {"mypython", false},
      {"pytho", false},  {"no", false},       {"rub", false},    {"osascrip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_code_runner(c.base) != nullptr, c.runner) << c.base;
}

}  // namespace
}  // namespace qmr::guard
