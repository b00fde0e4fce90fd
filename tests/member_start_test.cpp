// `qmr <repo> <role> [suffix]` run as a person runs it: refusals before anything is made,
// the dry run, a real start on a private tmux server with a fake agent tool, the settings
// file of each role, the open pull-request cap and the credential wrap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::install_fake;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// A project "app" (a link in the projects folder to a repository on main whose AGENTS.md
// lists one test command) and a tools file that launches the fake agent.
class MemberStart : public ::testing::Test {
 protected:
  // The repository needs its first commit before a member can branch from it, and the tools file
  // is written last because its row contains the path of the fake agent installed above it.
  void SetUp() override {
    testing::init_repo(iso, repo);
    // The command under the heading is indented by four spaces, which is how qmr recognises a
    // listed command. TheSettingsFileOfEachRole expects it back as the rules for "make test".
    testing::commit_file(iso, repo, "AGENTS.md", "# App\n\n## Test commands\n\n    make test\n",
                         "first");
    // Because the project is a link, one repository has two spellings. qmr's messages use the
    // projects/app path, while the rules in the settings file use the resolved repos/app path, so
    // expectations must choose the right one.
    fs::create_symlink(repo, project);
    agent = install_fake(iso, "fake-agent", "fake-agent");
    // Every start that may ask the keychain asks this one, never the user's.
    install_fake(iso, "fake-secret-tool", "secret-tool");
    make_dirs(keyring);
    // The first word names the tool and the rest is its launch command. {settings} and {context}
    // become paths inside the member's worktree, and the closing verified:test is not part of what
    // is launched, as the dry-run output shows.
    write_file(iso.path("tools"),
               "claude " + agent +
                   " --settings {settings} --append-system-prompt-file {context} verified:test\n");
  }

  // Takes the extra environment by value because the keyring entry is put in front of it. Tests
  // that pass no environment still reach the fake keychain, so a start should go through here and
  // not straight to iso.qmr.
  RunResult start(const std::vector<std::string>& words, EnvChanges extra = {}) {
    extra.insert(extra.begin(), {"FAKE_KEYRING", keyring});
    return iso.qmr(words, iso.root(), std::nullopt, extra);
  }
  // Runs the real tmux inside the same isolated environment as qmr, so that questions and kills
  // reach the private server the starts used.
  RunResult tmux(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"tmux"};
    argv.insert(argv.end(), words.begin(), words.end());
    return iso.run(argv);
  }
  // Builds the path through the project link, the spelling qmr prints and the one tmux reports as
  // a pane's start path.
  std::string worktree(const std::string& name) { return project + "/.worktrees/" + name; }

  // Must stay the first member: fields are initialised in the order they are declared, and repo,
  // project and keyring below call iso.path().
  Isolated iso;
  std::string repo = iso.path("repos/app");
  std::string project = iso.path("projects/app");
  std::string keyring = iso.path("keyring");
  std::string agent;
};

TEST_F(MemberStart, RefusalsBeforeAnythingIsMade) {
  make_dirs(iso.path("plain"));
  fs::create_symlink(iso.path("plain"), iso.path("projects/plain"));
  // The order of the checks shows in the rows: "plain" with "Dev" breaks two rules, being no
  // repository and having a bad role name, and the repository is the one reported. A row with two
  // faults therefore pins which check comes first.
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"../repos", "developer"},
       "qmr: '../repos' is not a project name — a project is one entry of the projects "
       "directory: no '/', not '.' or '..', not beginning with '-'"},
      {{"-x", "developer"},
       "qmr: '-x' is not a project name — a project is one entry of the projects directory: "
       "no '/', not '.' or '..', not beginning with '-'"},
      {{"app", "developer", "a/b"},
       "qmr: 'a/b' is not a member suffix (letters, digits, - and _, not beginning with -)"},
      {{"app", "developer", "-2"},
       "qmr: '-2' is not a member suffix (letters, digits, - and _, not beginning with -)"},
      {{"plain", "Dev"}, "qmr: " + iso.path("projects/plain") + " is not a git repository"},
      {{"missing", "developer"}, "qmr: " + iso.path("projects/missing") + " is not a git repository"},
      {{"app", "Dev"}, "qmr: 'Dev' is not a role name (lowercase letters, digits, - and _)"},
      {{"app", "-x"}, "qmr: '-x' is not a role name (lowercase letters, digits, - and _)"},
      {{"app", "tester"}, "qmr: no role file for 'tester' — see the roles built into qmr"},
  };
  for (const auto& c : cases) {
    auto r = start(c.words);
    // A refusal exits with 1, writes one line to stderr and leaves stdout empty, so that a caller
    // reading stdout never mistakes a refusal for a result.
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  // One look after the loop covers the whole table: had a single case got as far as making a
  // worktree, this folder would exist.
  EXPECT_FALSE(fs::exists(repo + "/.worktrees"));

  // The switch comes before the project word. A refusal without a code of its own gets "refused"
  // and empty params, and its text keeps the "qmr: " prefix of the plain form.
  auto json = start({"--refusals-json", "app", "Dev"});
  EXPECT_EQ(json.err,
            "{\"refusal\":{\"code\":\"refused\",\"params\":{},\"text\":\"qmr: 'Dev' is not a role "
            "name (lowercase letters, digits, - and _)\"}}\n");

  // This folder holds developer.md alone. The built-in reviewer is then refused, which shows that
  // QMR_ROLES_DIR replaces the built-in roles and does not add to them; the message names the
  // folder accordingly.
  make_dirs(iso.path("roles"));
  write_file(iso.path("roles/developer.md"), "# Dev\n");
  auto no_file = start({"app", "reviewer"}, {{"QMR_ROLES_DIR", iso.path("roles")}});
  EXPECT_EQ(no_file.err, "qmr: no role file for 'reviewer' — see " + iso.path("roles") + "\n");
  EXPECT_FALSE(fs::exists(repo + "/.worktrees"));

  // HOME and XDG_DATA_HOME are removed along with QMR_PROJECTS_DIR, so that no default location
  // can be worked out from the machine running the test.
  auto no_home = start({"app", "developer"},
                       {{"QMR_PROJECTS_DIR", kUnsetEnv}, {"HOME", kUnsetEnv},
                        {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_EQ(no_home.err,
            "qmr: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) "
            "— set QMR_PROJECTS_DIR to the directory quillmere keeps its projects in\n");

  // Usage errors stay plain text.
  auto usage = start({"--refusals-json", "", "developer"});
  // Exit code 2 sets wrong usage apart from a refusal, which exits with 1. An empty project word
  // counts as none given.
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "qmr: no repository given\n");
}

TEST_F(MemberStart, AFolderInTheWayOrAPatternInThePathIsRefused) {
  const std::string folder = worktree("app-reviewer");
  make_dirs(folder);
  // Stands for work a person left in the folder. The checks after the start prove that the file is
  // unchanged and that no .agents folder was added beside it.
  write_file(folder + "/notes", "mine");
  auto r = start({"--refusals-json", "app", "reviewer"});
  EXPECT_EQ(r.code, 1);
  // This refusal has a code of its own and carries the folder in params, so a program can act on
  // the path without picking it out of the sentence.
  EXPECT_EQ(r.err, "{\"refusal\":{\"code\":\"folder-in-the-way\",\"params\":{\"path\":\"" + folder +
                       "\"},\"text\":\"qmr: '" + folder +
                       "' is an ordinary folder rather than a git worktree, for example one left "
                       "behind by an earlier attempt: move it aside, keeping anything you still "
                       "need from it, then start the member again\"}}\n");
  EXPECT_EQ(read_file(folder + "/notes"), "mine");
  EXPECT_FALSE(fs::exists(folder + "/.agents"));

  // The repository itself stays where it was and a second link to it is placed under a folder with
  // brackets in its name. The refusal depends on the path the project is reached by.
  make_dirs(iso.path("odd[1]"));
  fs::create_symlink(repo, iso.path("odd[1]/app"));
  auto glob = start({"app", "maintainer"}, {{"QMR_PROJECTS_DIR", iso.path("odd[1]")}});
  EXPECT_EQ(glob.code, 1);
  const std::string path = iso.path("odd[1]/app/.worktrees/app-maintainer");
  // Looks for the fixed part of the message, since what precedes it depends on the temporary
  // folder. A rule containing '[' would match other paths than the one meant, so qmr stops before
  // making the worktree.
  EXPECT_NE(glob.err.find("contains '[', which Claude Code's path rules read as a pattern — the "
                          "role's rules would silently match nothing; move the project to a "
                          "path without \\ * ? or [\n"),
            std::string::npos)
      << glob.err;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(MemberStart, DryRunMakesTheMembersFilesAndNamesTheWindow) {
  auto r = start({"app", "maintainer"}, {{"QMR_DRY_RUN", "1"}});
  // ASSERT rather than EXPECT: the checks below read files that exist only if this run succeeded.
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string wt = worktree("app-maintainer");
  // Both placeholders have been replaced by paths in the new worktree. The maintainer's window is
  // MNT, and the title joins project and window with a middle dot.
  EXPECT_EQ(r.out, "would launch in tmux session qmr-app, window MNT (title: app \u00B7 MNT): " +
                       agent + " --settings " + wt + "/.agents/claude-settings.json "
                       "--append-system-prompt-file " + wt + "/.agents/context.md\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(wt + "/.agents/ROLE"), "maintainer\n");
  EXPECT_TRUE(read_file(wt + "/.agents/context.md").starts_with("# Every role\n"));
  EXPECT_TRUE(fs::exists(wt + "/.agents/claude-settings.json"));
  // The marker of a real launch. ARealStartOpensTheWindowAndSaysHowToAttach expects the same file
  // to exist after a start without QMR_DRY_RUN.
  EXPECT_FALSE(fs::exists(wt + "/.agents/started"));
  // The branch has the same name as the worktree's folder, here "app-maintainer".
  EXPECT_EQ(testing::git_text(iso, wt, {"branch", "--show-current"}), "app-maintainer");
  // The files just written under .agents do not show as untracked, because of the exclude entries
  // checked next. If they did, a member would look as if it had uncommitted work from its first
  // moment.
  EXPECT_EQ(testing::git_text(iso, wt, {"status", "--porcelain"}), "");
  // The entries go into the repository's own info/exclude, which git does not track, so the
  // project's .gitignore needs no change. A linked worktree reads the same file as the main
  // checkout.
  EXPECT_EQ(read_file(repo + "/.git/info/exclude").find(".agents/\n.worktrees/\n") !=
                std::string::npos,
            true);
  EXPECT_TRUE(fs::is_empty(iso.path("tmux")));  // no tmux server was started

  // Without tmux on the search path the files are written and the start refused.
  make_dirs(iso.path("only"));
  // Links to git and sh alone make a search path on which the worktree can still be prepared but
  // tmux cannot be found. It relies on both tools being in /usr/bin.
  for (const char* tool : {"git", "sh"})
    fs::create_symlink("/usr/bin/" + std::string(tool), iso.path("only/") + tool);
  // The worktree from the dry run above already exists here, so this start also shows that a
  // member's own worktree is taken up again and is not refused as a folder in the way.
  auto no_tmux = start({"app", "maintainer"}, {{"PATH", iso.path("only")}});
  EXPECT_EQ(no_tmux.code, 1);
  EXPECT_EQ(no_tmux.err,
            "qmr: tmux is not installed — quillmere uses it so sessions outlive the device "
            "looking at them\n");
  // A dry run starts no session and so does not need tmux. The value "y" switches it on as "1"
  // does.
  auto dry_anyway = start({"app", "maintainer"}, {{"PATH", iso.path("only")}, {"QMR_DRY_RUN", "y"}});
  EXPECT_EQ(dry_anyway.code, 0);
}

TEST_F(MemberStart, TheSettingsFileOfEachRole) {
  // The hook commands contain the resolved path of the binary, so the expectation has to resolve
  // links in the same way.
  const std::string self = fs::canonical(testing::qmr_binary()).string();
  const std::string real_repo = fs::canonical(repo).string();
  // Builds the expected allow block: the rules shared by the four roles first, then the role's own
  // in the order given. JSON permits no comma after the last item, hence the test on i + 1.
  auto allow = [&](const std::vector<std::string>& extra) {
    std::string out = "    \"allow\": [\n";
    std::vector<std::string> rules = {
        "Bash(qmr task *)",  "Bash(qmr role *)",  "Bash(jq *)",          "Bash(grep *)",
        "Bash(git status *)", "Bash(git diff *)", "Bash(git log *)",     "Bash(git show *)",
        "Bash(git rev-parse *)", "Bash(git fetch *)", "Bash(git branch *)", "Bash(git ls-files *)",
        "Bash(git remote)",  "Bash(git remote -v)"};
    rules.insert(rules.end(), extra.begin(), extra.end());
    for (std::size_t i = 0; i < rules.size(); ++i)
      out += "      \"" + rules[i] + (i + 1 < rules.size() ? "\",\n" : "\"\n");
    return out + "    ],\n";
  };
  // Builds the expected deny block for the worktree w. Claude Code lets a deny rule win over an
  // allow rule, so these hold even for the developer, who may edit the rest of the worktree.
  auto deny = [&](const std::string& w) {
    std::string out = "    \"deny\": [\n";
    std::vector<std::string> rules = {
        "Bash(git push --force *)", "Bash(git push -f *)", "Bash(git push --mirror *)",
        "Bash(git stash drop *)", "Bash(git stash clear *)", "Bash(git stash pop *)",
        "Bash(tmux *)", "Bash(security *)", "Bash(sudo *)", "Edit(" + w + "/.claude/**)"};
    // Files under .agents that tell a member who it is or record what happened to it; a member
    // must not rewrite them. handoff.md is left out because the member writes that one, and the
    // loop below expects it to be allowed.
    for (const char* f : {"ROLE", "claude-settings.json", "context.md", "state.md", "started",
                          "prompted", "refused"})
      rules.push_back("Edit(" + w + "/.agents/" + f + ")");
    for (const char* r : {"Read(~/.ssh/**)", "Read(~/.aws/**)", "Read(~/.config/gh/**)",
                          "Read(~/.claude.json)"})
      rules.push_back(r);
    for (std::size_t i = 0; i < rules.size(); ++i)
      out += "      \"" + rules[i] + (i + 1 < rules.size() ? "\",\n" : "\"\n");
    return out + "    ]";
  };
  // Claude Code blocks a tool call when a PreToolUse hook exits with 2, while other failures let
  // the call go on. The "|| exit 2" therefore turns a guard that fails or cannot be run into a
  // block. The quotes keep a path with spaces in one piece.
  const std::string hooks =
      "\n  },\n  \"disableAllHooks\": false,\n  \"hooks\": {\n"
      "    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash|Edit|Write|Read|NotebookEdit\",\n"
      "        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
      "            \"command\": \"'" + self + "' guard || exit 2\"\n          }\n        ]\n"
      "      }\n    ],\n"
      "    \"Notification\": [\n      {\n        \"matcher\": \"permission_prompt\",\n"
      "        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
      "            \"command\": \"'" + self + "' guard --prompted\"\n          }\n        ]\n"
      "      }\n    ]\n  }\n}\n";
  // In this mode Claude Code turns down a call that no rule allows instead of asking, since nobody
  // may be at the window to answer.
  const std::string head = "{\n  \"permissions\": {\n    \"defaultMode\": \"dontAsk\",\n";
  // One listed command gives two rules: the bare command, and the command followed by arguments.
  const std::string commands[] = {"Bash(make test)", "Bash(make test *)"};

  for (const std::string role : {"developer", "reviewer", "maintainer", "designer"}) {
    // The designer comes from a roles folder with its own _base.md, so this case shows what a role
    // gets when qmr has no special rules for it: the shared rules, its handover file and the test
    // commands.
    if (role == "designer") {
      make_dirs(iso.path("roles"));
      write_file(iso.path("roles/_base.md"), "# Base\n");
      write_file(iso.path("roles/designer.md"), "# Designer\n");
    }
    EnvChanges env = {{"QMR_DRY_RUN", "1"}};
    if (role == "designer") env.emplace_back("QMR_ROLES_DIR", iso.path("roles"));
    auto r = start({"app", role}, env);
    ASSERT_EQ(r.code, 0) << role << ": " << r.err;
    // The added slash makes the path start with "//", which Claude Code's path rules read as
    // absolute from the root of the file system. With a single slash the rule would be taken
    // relative to the settings.
    const std::string w = "/" + real_repo + "/.worktrees/app-" + role;
    std::vector<std::string> extra;
    if (role == "developer") {
      // The one role here with rules for committing and pushing. Merging is limited to origin/main
      // and to aborting a merge, and stash has no drop, clear or pop, which the deny list names as
      // well.
      extra = {"Bash(git add *)", "Bash(git commit *)", "Bash(git push *)", "Bash(git rm *)",
               "Bash(git mv *)", "Bash(git stash push *)", "Bash(git stash list *)",
               "Bash(git stash show *)", "Bash(git stash apply *)", "Bash(git merge origin/main)",
               "Bash(git merge origin/main *)", "Bash(git merge --no-edit origin/main)",
               "Bash(git merge --abort)", "Edit(" + w + "/**)"};
    }
    extra.push_back("Edit(" + w + "/.agents/handoff.md)");
    std::string more;
    if (role == "reviewer") {
      // The reviewer reads code in a second checkout beside its worktree. This path has no extra
      // slash because it also appears in shell commands; the Edit rule adds the slash itself.
      const std::string e = real_repo + "/.worktrees/app-reviewer.examine";
      for (auto rule : {"Bash(cd " + e + ")", "Bash(git -C " + e + " diff *)",
                        "Bash(git -C " + e + " log *)", "Bash(git -C " + e + " show *)",
                        "Bash(git -C " + e + " rev-parse *)", "Edit(/" + e + "/**)"})
        extra.push_back(rule);
      // Follows the deny block inside "permissions", so it brings its own leading comma. For the
      // other roles it stays empty and the block closes directly.
      more = ",\n    \"additionalDirectories\": [\n      \"" + e + "\"\n    ]";
    }
    // The maintainer gets only the allowed commands, never the test commands.
    if (role != "maintainer") extra.insert(extra.end(), std::begin(commands), std::end(commands));
    // Compares the whole file, so the order of rules, the indentation and the final newline count
    // too. A rule added in qmr has to be added at the same place here.
    EXPECT_EQ(read_file(worktree("app-" + role) + "/.agents/claude-settings.json"),
              head + allow(extra) + deny(w) + more + hooks)
        << role;
  }
}

TEST_F(MemberStart, NotesOnTheTrunksListedCommands) {
  // Replaces the file made in SetUp, so the test commands are gone. Of the two allowed commands,
  // one is a bare program name and the other fetches a package when it runs.
  testing::commit_file(iso, repo, "AGENTS.md",
                       "# App\n\n## Allowed commands\n\n    make\n    npx prettier .\n", "rules");
  auto dev = start({"app", "developer"}, {{"QMR_DRY_RUN", "1"}});
  EXPECT_EQ(dev.code, 0);
  // Three notes in a fixed order, one per line, and the start still succeeds: they warn the person
  // and refuse nothing.
  EXPECT_EQ(dev.err,
            "qmr: no test commands under '## Test commands' in the trunk's AGENTS.md — this "
            "member will be refused the project's tests; indent each command by four spaces "
            "under that heading on the trunk, then restart the member\n"
            "qmr: '## Allowed commands' on the trunk lists 'make' on its own — allowed with any "
            "arguments, that admits everything 'make' can do; list the exact commands members "
            "need instead (see docs/tools.md)\n"
            "qmr: '## Allowed commands' on the trunk lists 'npx prettier .', which fetches the "
            "package it names and runs it unpinned — allowed with any arguments, it runs any "
            "package, in any version, a member names; add the tool to the project's "
            "dependencies and list the command that runs it instead (see docs/tools.md)\n");
  // A maintainer is not given the test commands even when they are listed, so their absence is no
  // news to it.
  auto maintainer = start({"app", "maintainer"}, {{"QMR_DRY_RUN", "1"}});
  EXPECT_EQ(maintainer.err.find("no test commands"), std::string::npos);
}

TEST_F(MemberStart, ARealStartOpensTheWindowAndSaysHowToAttach) {
  const std::string report = iso.path("agent-report");
  // The suffix shows in two forms: "app-developer-2" for the folder and DEV·2 for the window.
  auto r = start({"app", "developer", "2"}, {{"FAKE_AGENT_REPORT", report}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "started in tmux session qmr-app — attach with: qmr attach app\n");
  const std::string wt = worktree("app-developer-2");
  EXPECT_TRUE(fs::exists(wt + "/.agents/started"));

  // The "=" makes tmux match the session name exactly. Without it a name that merely begins with
  // qmr-app could be taken.
  auto windows = tmux({"list-windows", "-t", "=qmr-app", "-F", "#{window_name} #{pane_start_path}"});
  EXPECT_EQ(windows.out, "DEV\u00B72 " + wt + "\n");
  EXPECT_EQ(tmux({"show-options", "-t", "=qmr-app:", "-v", "set-titles"}).out, "on\n");
  // The format removes the leading "qmr-" from the session name, so that the terminal title of
  // this window reads "app · DEV·2".
  EXPECT_EQ(tmux({"show-options", "-t", "=qmr-app:", "-v", "set-titles-string"}).out,
            "#{s/^qmr-//:#S} \u00B7 #W\n");
  // Later windows do not inherit the first member's worktree.
  EXPECT_EQ(tmux({"show-environment", "-t", "=qmr-app", "QMR_WORKTREE"}).code, 1);

  // The agent starts on its own time after qmr has returned. This waits up to 100 times 50 ms,
  // five seconds, and then goes on; a missing report fails in the checks on its text.
  for (int i = 0; i < 100 && !fs::exists(report); ++i) usleep(50'000);
  const std::string seen = read_file(report);
  EXPECT_NE(seen.find("arg: --append-system-prompt-file\narg: " + wt + "/.agents/context.md\n"),
            std::string::npos)
      << seen;
  // The agent gets its worktree in its own environment, although the session's environment was
  // shown above not to have it.
  EXPECT_NE(seen.find("env: QMR_WORKTREE=" + wt + "\n"), std::string::npos);

  // The same member again is refused, not given a second window of its name.
  auto again = start({"app", "developer", "2"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "qmr: a window called DEV\u00B72 is already open for " + wt +
                           " — this member is running there. See it with qmr list app, or give "
                           "it a fresh agent with qmr restart app app-developer-2\n");
  // A second member opens a window in the same session.
  auto reviewer = start({"app", "reviewer"});
  EXPECT_EQ(reviewer.code, 0) << reviewer.err;
  // A missing reviewer token is a warning and the start goes on, since reviewing works without it
  // until an approval is sent.
  EXPECT_EQ(reviewer.err, "qmr: no reviewer token found — approvals will fail. See docs/setup.md\n");
  windows = tmux({"list-windows", "-t", "=qmr-app", "-F", "#{window_name}"});
  EXPECT_EQ(windows.out, "DEV\u00B72\nREV\n");
}

TEST_F(MemberStart, AWindowNameTakenByAnotherWorktreeIsRefused) {
  // Opens a window named REV directly through tmux, with the main checkout as its start path. The
  // sleep keeps the pane alive, because the window would close with its command.
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "qmr-app", "-n", "REV", "-c", repo, "sleep", "600"}).code,
            0);
  auto r = start({"app", "reviewer"});
  EXPECT_EQ(r.code, 1);
  // qmr compares the window's start path with the member's worktree. Here they differ, so the
  // message speaks of two roles sharing a name and not of a member already running.
  EXPECT_NE(r.err.find("qmr: a window called REV is already open for " + repo +
                       " — two roles would share one name"),
            std::string::npos)
      << r.err;
}

TEST_F(MemberStart, TheOpenPullRequestCap) {
  // The text after '#' on the cap line is a remark and does not disturb the number, which is read
  // as 2.
  testing::commit_file(iso, repo, "AGENTS.md",
                       "# App\nmax-open-prs: 2 # reviewed before more\n\n## Test commands\n\n"
                       "    make test\n",
                       "cap");
  // The pull requests are looked up by owner and name, which qmr takes from this address; the
  // query below shows it as owner/app.
  testing::git_in(iso, repo, {"remote", "add", "origin", "https://github.com/owner/app.git"});
  install_fake(iso, "fake-gh", "gh");
  const std::string log = iso.path("gh-log");
  // One line per open pull request, branch and creation time, in the shape the --jq filter of the
  // query produces. Both branches belong to developers of "app", so the count is 2.
  write_file(iso.path("prs"), "app-developer 2026-05-02T10:00:00Z\napp-developer-2 2026-05-01T10:00:00Z\n");
  const EnvChanges gh = {{"FAKE_GH_LOG", log}, {"FAKE_GH_OUT", iso.path("prs")}};

  // The first developer is never refused, and gh is not asked.
  ASSERT_EQ(start({"app", "developer"}, gh).code, 0);
  EXPECT_FALSE(fs::exists(log));
  // Starting that very member again is not refused by the cap (its window check refuses it).
  auto same = start({"app", "developer"}, gh);
  EXPECT_EQ(same.err.find("open-pr-cap"), std::string::npos);

  // Both conditions now hold: two pull requests are open at a cap of two, and a developer is
  // already running. The refusal needs the pair, as the first developer's start showed.
  auto r = start({"--refusals-json", "app", "developer", "3"}, gh);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "{\"refusal\":{\"code\":\"open-pr-cap\",\"params\":{\"cap\":\"2\",\"count\":\"2\","
            "\"repo\":\"app\"},\"text\":\"qmr: app has 2 agent PRs open, at its cap "
            "(max-open-prs: 2 in AGENTS.md), and a developer session is already running — not "
            "starting another. Review the open PRs first; see docs/limits.md\"}}\n");
  EXPECT_EQ(read_file(log),
            "pr list -R owner/app --state open --json headRefName,createdAt --limit 200 --jq .[] "
            "| \"\\(.headRefName) \\(.createdAt)\"\n");
  // The cap is checked before the worktree is made, so a refused start leaves nothing to clean up.
  EXPECT_FALSE(fs::exists(worktree("app-developer-3")));

  // The same setup with a gh that exits with 1 and a reason on stderr. The count cannot be had, so
  // the start goes ahead, and the warning quotes the reason and the cap left unchecked.
  EnvChanges failing = gh;
  failing.emplace_back("FAKE_GH_CODE", "1");
  failing.emplace_back("FAKE_GH_ERR", "gh: not logged in");
  auto warned = start({"app", "developer", "3"}, failing);
  EXPECT_EQ(warned.code, 0) << warned.err;
  EXPECT_TRUE(warned.err.starts_with(
      "qmr: could not count open agent PRs (gh: not logged in) — starting anyway, "
      "max-open-prs: 2 unchecked\n"))
      << warned.err;
}

TEST_F(MemberStart, TheCredentialTravelsOnlyThroughTheEnvironment) {
  // The fake keychain keeps one folder per service and one file per account. The label "work"
  // leads to quillmere-cred-work, and the account name API_KEY becomes the variable the agent
  // sees.
  make_dirs(keyring + "/quillmere-cred-work");
  write_file(keyring + "/quillmere-cred-work/API_KEY", "s3cr3t-42\n");
  make_dirs(keyring + "/quillmere-reviewer");
  write_file(keyring + "/quillmere-reviewer/reviewer", "tok-7\n");
  const std::string report = iso.path("agent-report");
  const EnvChanges env = {{"QMR_CREDENTIAL", "work"}, {"FAKE_AGENT_REPORT", report}};
  const std::string self = fs::canonical(testing::qmr_binary()).string();

  // A dry run prints the full launch command and so shows the wrapping: the outer call adds the
  // reviewer token, the inner one adds the credential "work", and the agent comes last. Labels
  // appear on the line, values do not.
  EnvChanges dry = env;
  dry.emplace_back("QMR_DRY_RUN", "1");
  auto line = start({"app", "reviewer"}, dry);
  ASSERT_EQ(line.code, 0) << line.err;
  EXPECT_NE(line.out.find("(title: app \u00B7 REV): " + self +
                          " credential-exec --reviewer-token -- " + self +
                          " credential-exec work -- " + agent + " --settings "),
            std::string::npos)
      << line.out;

  auto r = start({"app", "reviewer"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 100 && !fs::exists(report); ++i) usleep(50'000);
  const std::string seen = read_file(report);
  EXPECT_NE(seen.find("env: API_KEY=s3cr3t-42\n"), std::string::npos);
  // The reviewer token reaches the agent as GH_TOKEN, the variable the gh tool reads, together
  // with the credential: both wraps took effect.
  EXPECT_NE(seen.find("env: GH_TOKEN=tok-7\n"), std::string::npos);
  EXPECT_EQ(seen.find("arg: s3cr3t"), std::string::npos);
  // Neither tmux nor the process table ever saw the secret on a command line.
  auto start_command = tmux({"list-panes", "-a", "-F", "#{pane_start_command}"});
  EXPECT_NE(start_command.out.find("credential-exec"), std::string::npos);
  EXPECT_EQ(start_command.out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(read_file(keyring + "/calls").find("s3cr3t"), std::string::npos);

  // The label is recorded for a restart; a start without one removes it and says so.
  const std::string records = iso.path("state/credentials");
  ASSERT_TRUE(fs::exists(records));
  ASSERT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
  // The count of one above makes taking the first entry sound, so the test need not know how the
  // record's file name is formed. The record holds the label, not the secret.
  const std::string record = fs::directory_iterator(records)->path().string();
  EXPECT_EQ(read_file(record), "work\n");
  // The window must be gone first, or the next start would be refused because this member is
  // already running.
  ASSERT_EQ(tmux({"kill-window", "-t", "=qmr-app:=REV"}).code, 0);
  auto unlabelled = start({"app", "reviewer"});
  ASSERT_EQ(unlabelled.code, 0) << unlabelled.err;
  EXPECT_NE(unlabelled.err.find("qmr: this worktree was last started with credential 'work' and "
                                "this start has none -- a later restart of either window "
                                "restores none\n"),
            std::string::npos)
      << unlabelled.err;
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace qmr
