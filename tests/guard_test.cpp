// `qmr guard` as the agent tool runs it: a hook request on standard input, in real git
// worktrees that member start would have made.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

std::string request(std::string_view tool, const std::string& cwd, std::string_view input) {
  return "{\"session_id\":\"s\",\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"" +
         std::string(tool) + "\",\"cwd\":\"" + json_quote(cwd) + "\",\"tool_input\":" +
         std::string(input) + "}";
}

std::string path_input(const std::string& path) {
  return "{\"file_path\":\"" + json_quote(path) + "\"}";
}

// A project with a developer, a reviewer and the reviewer's examine checkout.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    proj = real(iso.root()) + "/proj";
    init_repo(iso, proj);
    commit_file(iso, proj, "AGENTS.md", "# Proj\n\ntrunk: main\n", "Add AGENTS.md");
    dev = proj + "/.worktrees/proj-developer";
    rev = proj + "/.worktrees/proj-reviewer";
    examine = rev + ".examine";
    git_in(iso, proj, {"worktree", "add", "-q", "-b", "proj-developer", dev});
    git_in(iso, proj, {"worktree", "add", "-q", "-b", "proj-reviewer", rev});
    git_in(iso, proj, {"worktree", "add", "-q", "--detach", examine});
    make_dirs(dev + "/.agents");
    write_file(dev + "/.agents/ROLE", "developer\n");
    make_dirs(rev + "/.agents");
    write_file(rev + "/.agents/ROLE", "reviewer\n");
  }

  RunResult guard(const std::string& input, std::vector<std::string> args = {},
                  EnvChanges extra = {}) const {
    EnvChanges env = {{"CLAUDE_PROJECT_DIR", kUnsetEnv}, {"QMR_GUARD_PROBE", kUnsetEnv}};
    env.insert(env.end(), extra.begin(), extra.end());
    args.insert(args.begin(), "guard");
    return iso.qmr(args, std::nullopt, input, env);
  }
  // What the guard printed, after checking that it exited 0 and said nothing on stderr.
  std::string answer(const std::string& input, std::vector<std::string> args = {},
                     EnvChanges extra = {}) const {
    RunResult r = guard(input, std::move(args), std::move(extra));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string refused(const std::string& root) const {
    std::string p = root + "/.agents/refused";
    return std::filesystem::exists(p) ? read_file(p) : "(none)";
  }

  Isolated iso;
  std::string proj, dev, rev, examine;
};

TEST_F(Guard, AllowsQuietlyAndRefusesWithOneDenyLine) {
  EXPECT_EQ(answer(request("Bash", dev, "{\"command\":\"git status && make test\"}")), "");
  EXPECT_EQ(answer(request("Read", dev + "/src", path_input("../AGENTS.md"))), "");
  EXPECT_EQ(answer(request("Bash", proj, "{\"command\":\"echo 'x\"}")), "");  // not a member

  const std::string unreadable =
      "qmr guard could not read the command 'echo \\'x' as shell words (a single quote is never "
      "closed), so it refuses rather than guess; write it plainly — no unclosed quotes, no "
      "`case` patterns";
  EXPECT_EQ(answer(request("Bash", dev, "{\"command\":\"echo 'x\"}")), deny(unreadable));
  const std::string outside = "'/etc/passwd' is outside your worktree " + quote_value(dev, 40) +
                              "; work inside it, and if the work needs more, ask a person (note "
                              "+ waiting-for-person)";
  EXPECT_EQ(answer(request("Read", dev, path_input("/etc/passwd"))), deny(outside));

  const std::string log = refused(dev);
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  const std::string second = log.substr(log.find('\n') + 1);
  EXPECT_EQ(second.substr(20), " Read " + quote_value(outside, 600) + "\n");
  EXPECT_EQ(second[10], 'T');
  EXPECT_EQ(second[19], 'Z');
}

TEST_F(Guard, ReviewerWritesOnlyInItsExamineCheckout) {
  EXPECT_EQ(answer(request("Write", examine, path_input("src/a.c"))), "");
  EXPECT_EQ(answer(request("Write", rev, path_input(examine + "/x"))), "");
  EXPECT_NE(answer(request("Write", examine, path_input(".git"))), "");
  EXPECT_NE(answer(request("Edit", rev, path_input("AGENTS.md"))), "");
  EXPECT_EQ(answer(request("Write", rev, path_input(".agents/handoff.md"))), "");
  EXPECT_EQ(answer(request("Read", rev, path_input(examine + "/AGENTS.md"))), "");
  // Refusals made in the examine checkout are logged in the reviewer's own worktree.
  const std::string log = refused(rev);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_FALSE(std::filesystem::exists(examine + "/.agents"));
}

TEST_F(Guard, LinksAndSettingsInsideTheWorktree) {
  make_dirs(iso.path("elsewhere"));
  ASSERT_EQ(::symlink(iso.path("elsewhere").c_str(), (dev + "/out").c_str()), 0);
  EXPECT_NE(answer(request("Read", dev, path_input("out/x"))), "");
  EXPECT_NE(answer(request("Write", dev, path_input("out/x"))), "");
  EXPECT_NE(answer(request("Write", dev, path_input(".claude/settings.json"))), "");
  EXPECT_NE(answer(request("Edit", dev, path_input(".github/workflows/ci.yml"))), "");
  EXPECT_EQ(answer(request("Edit", dev, path_input(".github/dependabot.yml"))), "");
  // CLAUDE_PROJECT_DIR picks the worktree; the relative path still joins to cwd.
  EXPECT_NE(answer(request("Read", iso.home(), path_input("x")), {}, {{"CLAUDE_PROJECT_DIR", dev}}),
            "");
}

TEST_F(Guard, RoleProbeAndPrompt) {
  // Probe mode answers as always and logs nothing.
  const std::string bad = request("Bash", dev, "{\"command\":\"(\"}");
  EXPECT_NE(answer(bad, {}, {{"QMR_GUARD_PROBE", ""}}), "");
  EXPECT_EQ(refused(dev), "(none)");

  // A prompt is recorded, never answered.
  EXPECT_EQ(answer("{\"cwd\":\"" + dev + "\",\"message\":\"Claude needs your permission\"}",
                   {"--prompted"}),
                "");
  const std::string prompted = read_file(dev + "/.agents/prompted");
  EXPECT_EQ(prompted.substr(20), " 'Claude needs your permission'\n");

  // Losing the role refuses everything, without a log line.
  write_file(dev + "/.agents/ROLE", "");
  EXPECT_EQ(answer(request("Bash", dev, "{\"command\":\"ls\"}")),
            deny(quote_value(dev, 40) +
                 " has .agents/ but no role in .agents/ROLE, so qmr cannot tell what this member "
                 "may do and refuses everything; a person has to start this member again"));
  EXPECT_EQ(refused(dev), "(none)");
}

TEST_F(Guard, NoGitRunWhenAgentsMdNamesTheTrunk) {
  const std::string log = iso.path("git-runs");
  write_file(iso.fake_bin() + "/git",
             "#!/bin/sh\necho \"$@\" >> '" + log + "'\nexec /usr/bin/git \"$@\"\n", 0755);
  const std::string bash = request("Bash", dev, "{\"command\":\"ls\"}");
  EXPECT_EQ(answer(bash), "");
  EXPECT_FALSE(std::filesystem::exists(log));
  write_file(proj + "/AGENTS.md", "# Proj\n");
  EXPECT_EQ(answer(bash), "");
  // Nothing in an ls needs the trunk; a push names a branch, and the trunk now comes from git.
  EXPECT_FALSE(std::filesystem::exists(log));
  answer(request("Bash", dev, "{\"command\":\"git push origin proj-developer\"}"));
  EXPECT_TRUE(std::filesystem::exists(log));
}

TEST_F(Guard, ArgumentsAndRequestsItCannotRead) {
  EXPECT_EQ(answer("", {"--verbose"}),
            deny("qmr guard could not read the request (qmr guard was given an argument it does "
                 "not know), so it refuses rather than guess; this is a fault in qmr or Claude "
                 "Code — ask a person (note + waiting-for-person)"));
  EXPECT_EQ(answer("{\"hook_event_name\":\"PostToolUse\"}"),
            deny("qmr guard could not read the request (the event 'PostToolUse'), so it refuses "
                 "rather than guess; this is a fault in qmr or Claude Code — ask a person (note + "
                 "waiting-for-person)"));
}

}  // namespace
}  // namespace qmr::testing
