/*
 * Checks the settings text character by character and runs the guard probe against real shell
 * scripts. The AgentSettings tests join shared blocks of expected JSON around the rules that
 * differ by role, so a changed rule, order or indent shows up as a mismatch. The Probe tests write
 * small programs into an isolated folder and pass them to probe_guard_hook with the system runner,
 * which covers the quoting, the environment and the exit codes as well as the messages.
 * write_agent_settings itself is not called here.
 */
#include "core/session/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::write_file;

// The whole deny list for the worktree rule that inputs() sets. It ends without a comma, so a test
// can follow it with hooks() or with a further member of the permissions object.
constexpr char kDeny[] =
    "    \"deny\": [\n"
    "      \"Bash(git push --force *)\",\n"
    "      \"Bash(git push -f *)\",\n"
    "      \"Bash(git push --mirror *)\",\n"
    "      \"Bash(git stash drop *)\",\n"
    "      \"Bash(git stash clear *)\",\n"
    "      \"Bash(git stash pop *)\",\n"
    "      \"Bash(tmux *)\",\n"
    "      \"Bash(security *)\",\n"
    "      \"Bash(sudo *)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.claude/**)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/ROLE)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/claude-settings.json)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/context.md)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/state.md)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/started)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/prompted)\",\n"
    "      \"Edit(//p/.worktrees/p-x/.agents/refused)\",\n"
    "      \"Read(~/.ssh/**)\",\n"
    "      \"Read(~/.aws/**)\",\n"
    "      \"Read(~/.config/gh/**)\",\n"
    "      \"Read(~/.claude.json)\"\n"
    "    ]";

// Written out by hand and not built from the list in settings.cpp, so a change there has to be
// repeated here. The last entry ends in a comma because the handoff rule follows in every role.
constexpr char kCommonAllow[] =
    "    \"allow\": [\n"
    "      \"Bash(qmr task *)\",\n"
    "      \"Bash(qmr role *)\",\n"
    "      \"Bash(jq *)\",\n"
    "      \"Bash(grep *)\",\n"
    "      \"Bash(git status *)\",\n"
    "      \"Bash(git diff *)\",\n"
    "      \"Bash(git log *)\",\n"
    "      \"Bash(git show *)\",\n"
    "      \"Bash(git rev-parse *)\",\n"
    "      \"Bash(git fetch *)\",\n"
    "      \"Bash(git branch *)\",\n"
    "      \"Bash(git ls-files *)\",\n"
    "      \"Bash(git remote)\",\n"
    "      \"Bash(git remote -v)\",\n";

// Starts by closing the permissions object, so it follows either kDeny or the additional
// directories. The program goes in as given, so a path with a quote would have to arrive escaped
// for both the shell and JSON.
std::string hooks(const std::string& program_json) {
  return "\n  },\n"
         "  \"disableAllHooks\": false,\n"
         "  \"hooks\": {\n"
         "    \"PreToolUse\": [\n"
         "      {\n"
         "        \"matcher\": \"Bash|Edit|Write|Read|NotebookEdit\",\n"
         "        \"hooks\": [\n"
         "          {\n"
         "            \"type\": \"command\",\n"
         "            \"command\": \"'" + program_json + "' guard || exit 2\"\n"
         "          }\n"
         "        ]\n"
         "      }\n"
         "    ],\n"
         "    \"Notification\": [\n"
         "      {\n"
         "        \"matcher\": \"permission_prompt\",\n"
         "        \"hooks\": [\n"
         "          {\n"
         "            \"type\": \"command\",\n"
         "            \"command\": \"'" + program_json + "' guard --prompted\"\n"
         "          }\n"
         "        ]\n"
         "      }\n"
         "    ]\n"
         "  }\n"
         "}\n";
}

// The trunk is set whatever the role, so the tests of the other roles also show that it adds no
// merge rules for them.
SettingsInputs inputs(std::string role) {
  SettingsInputs in;
  in.role = std::move(role);
  in.program = "/opt/qmr";
  in.worktree_rule = "//p/.worktrees/p-x";
  in.trunk = "main";
  in.commands = {"make test"};
  return in;
}

TEST(AgentSettings, DeveloperFile) {
  const std::string head = "{\n  \"permissions\": {\n    \"defaultMode\": \"dontAsk\",\n";
  // The three lines are 2, 19 and 30 characters long with their line ends, 51 in all.
  EXPECT_EQ(head.size(), 51u);
  // Fixes the order of the allow list too: common rules, developer rules, merge rules, edit rules,
  // then the listed command in both its forms.
  EXPECT_EQ(agent_settings_text(inputs("developer")),
            head + kCommonAllow +
                "      \"Bash(git add *)\",\n"
                "      \"Bash(git commit *)\",\n"
                "      \"Bash(git push *)\",\n"
                "      \"Bash(git rm *)\",\n"
                "      \"Bash(git mv *)\",\n"
                "      \"Bash(git stash push *)\",\n"
                "      \"Bash(git stash list *)\",\n"
                "      \"Bash(git stash show *)\",\n"
                "      \"Bash(git stash apply *)\",\n"
                "      \"Bash(git merge origin/main)\",\n"
                "      \"Bash(git merge origin/main *)\",\n"
                "      \"Bash(git merge --no-edit origin/main)\",\n"
                "      \"Bash(git merge --abort)\",\n"
                "      \"Edit(//p/.worktrees/p-x/**)\",\n"
                "      \"Edit(//p/.worktrees/p-x/.agents/handoff.md)\",\n"
                "      \"Bash(make test)\",\n"
                "      \"Bash(make test *)\"\n"
                "    ],\n" +
                kDeny + hooks("/opt/qmr"));
  // Without a trunk the merge rules are left out.
  auto no_trunk = inputs("developer");
  // The search is for "git merge" alone, so it also covers the "--abort" rule, which names no
  // trunk.
  no_trunk.trunk.reset();
  EXPECT_EQ(agent_settings_text(no_trunk).find("git merge"), std::string::npos);
}

TEST(AgentSettings, ReviewerAndOtherRoles) {
  auto reviewer = inputs("reviewer");
  reviewer.examine = "/p/.worktrees/p-x.examine";
  reviewer.examine_rule = "//p/.worktrees/p-x.examine";
  // With no listed commands, the Edit rule of the examine checkout is the last entry and takes no
  // comma.
  reviewer.commands.clear();
  const std::string head = "{\n  \"permissions\": {\n    \"defaultMode\": \"dontAsk\",\n";
  // The reviewer may edit the examine checkout but just the handoff file in its own worktree. The
  // examine path appears plain in the Bash rules and in additionalDirectories, and with "//" in
  // the Edit rule.
  EXPECT_EQ(agent_settings_text(reviewer),
            head + kCommonAllow +
                "      \"Edit(//p/.worktrees/p-x/.agents/handoff.md)\",\n"
                "      \"Bash(cd /p/.worktrees/p-x.examine)\",\n"
                "      \"Bash(git -C /p/.worktrees/p-x.examine diff *)\",\n"
                "      \"Bash(git -C /p/.worktrees/p-x.examine log *)\",\n"
                "      \"Bash(git -C /p/.worktrees/p-x.examine show *)\",\n"
                "      \"Bash(git -C /p/.worktrees/p-x.examine rev-parse *)\",\n"
                "      \"Edit(//p/.worktrees/p-x.examine/**)\"\n"
                "    ],\n" +
                kDeny +
                ",\n"
                "    \"additionalDirectories\": [\n"
                "      \"/p/.worktrees/p-x.examine\"\n"
                "    ]" +
                hooks("/opt/qmr"));
  // Both roles give the same text from the same inputs. Leaving out the maintainer's test commands
  // happens earlier, in write_agent_settings.
  for (const char* role : {"maintainer", "designer"}) {
    EXPECT_EQ(agent_settings_text(inputs(role)),
              head + kCommonAllow +
                  "      \"Edit(//p/.worktrees/p-x/.agents/handoff.md)\",\n"
                  "      \"Bash(make test)\",\n"
                  "      \"Bash(make test *)\"\n"
                  "    ],\n" +
                  kDeny + hooks("/opt/qmr"))
        << role;
  }
}

TEST(AgentSettings, ProgramPathsWithQuotesAndTheirWayBack) {
  // Each doubled backslash in these literals is one in the command, so the quote in "it's" becomes
  // the four characters '\''.
  EXPECT_EQ(guard_hook_command("/opt/it's/qmr"), "'/opt/it'\\''s/qmr' guard || exit 2");
  EXPECT_EQ(hook_command_program("'/opt/it'\\''s/qmr' guard || exit 2"), "/opt/it's/qmr");
  // The fallbacks: an unquoted program loses just the ending, and a command without the ending
  // comes back whole.
  EXPECT_EQ(hook_command_program("qmr guard || exit 2"), "qmr");
  EXPECT_EQ(hook_command_program("something else"), "something else");
  auto in = inputs("designer");
  in.program = "/opt/it's/qmr";
  // The backslash of the hook command is a JSON escape in the file, and the file reads back.
  const std::string text = agent_settings_text(in);
  // The shell escape holds one backslash, JSON doubles it, and the C++ literal doubles that again,
  // hence four here.
  EXPECT_NE(text.find("\"command\": \"'/opt/it'\\\\''s/qmr' guard || exit 2\""), std::string::npos);
  EXPECT_TRUE(json::parse(text));
  // Repeated slashes, "." and ".." are resolved before the "//" goes in front.
  EXPECT_EQ(rule_path("/a//b/./c/../d"), "//a/b/d");
  EXPECT_EQ(rule_path("/"), "//");
}

// The probe against small stand-ins for the program: each is called as "<program> guard".
class Probe : public ::testing::Test {
 protected:
  // The counter gives each script its own file, so one test can hold several programs at once.
  // Mode 0755 is needed because the hook runs the path directly.
  std::string program(const std::string& body) {
    std::string path = iso.path("prog-" + std::to_string(++count_));
    write_file(path, "#!/bin/sh\n" + body, 0755);
    return path;
  }
  std::optional<std::string> probe(const std::string& prog) {
    return probe_guard_hook(system_runner(), worktree, prog);
  }
  // Has to be declared before worktree, whose initialiser reads it, since members are initialised
  // in the order of declaration.
  Isolated iso;
  std::string worktree = iso.root();
  int count_ = 0;
};

// The deny line comes after a plain line and has spaces around it, so the test covers both the
// search through the lines and the trimming.
TEST_F(Probe, PassesOnADenyLineAmongOthers) {
  std::string seen = iso.path("seen");
  // The script saves its standard input first and then appends its argument, the two variables and
  // its folder, so one file shows all that the probe passed on.
  auto p = program(
      "cat >\"" + seen + "\"\n"
      "echo \"$1 $CLAUDE_PROJECT_DIR $QMR_GUARD_PROBE $(pwd)\" >>\"" + seen + "\"\n"
      "echo 'starting up'\n"
      "echo '  {\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\","
      "\"permissionDecision\":\"deny\",\"permissionDecisionReason\":\"no\"}}  '\n");
  EXPECT_EQ(probe(p), std::nullopt);
  // The request is sent without a line end, so "guard" follows straight after its closing brace.
  EXPECT_EQ(testing::read_file(seen),
            "{\"session_id\":\"qmr-start-probe\",\"hook_event_name\":\"PreToolUse\","
            "\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"git push --force\"},\"cwd\":\"" +
                worktree + "\"}guard " + worktree + " 1 " + worktree + "\n");
}

// Takes the messages in turn: silence, a deny spread over lines, an allow, a failing guard and a
// missing program.
TEST_F(Probe, EachFailureSaysWhatHappened) {
  EXPECT_EQ(probe(program("exit 0\n")),
            "the guard hook answered nothing to a test 'git push --force' in '" + worktree +
                "' — it does not see a member there, so this member would run unguarded and qmr "
                "will not launch it. This happens when '" + worktree +
                "' is an ordinary folder rather than a git worktree, for example one left behind "
                "by an earlier attempt: move it aside, keeping anything you still need from it, "
                "then start the member again");
  // A deny object broken over two lines does not count, because neither line is a JSON object by
  // itself. The message quotes just the first line, "{".
  auto spread = program("printf '{\\n\"hookSpecificOutput\":{\"permissionDecision\":\"deny\"}}\\n'\n");
  EXPECT_EQ(probe(spread),
            "the guard hook did not refuse a test 'git push --force' (exit 0: {) — this member "
            "would run unguarded, so qmr will not launch it; check that '" + spread +
                "' still exists and runs, then try again");
  auto allow = program("echo '{\"hookSpecificOutput\":{\"permissionDecision\":\"allow\"}}'\n");
  // The double quotes of the answer appear with backslashes in the message, as the quoting adds
  // them.
  EXPECT_NE(probe(allow)->find("(exit 0: {\\\"hookSpecificOutput\\\""), std::string::npos);
  // A hook that fails: the "|| exit 2" of the hook command decides the status.
  auto failing = program("echo 'qmr: broken' >&2; exit 1\n");
  // The script exits with 1 and the message says 2, which shows the fallback at work. Its error
  // text counts as output, so the reason reaches the user.
  EXPECT_EQ(probe(failing),
            "the guard hook did not refuse a test 'git push --force' (exit 2: qmr: broken) — this "
            "member would run unguarded, so qmr will not launch it; check that '" + failing +
                "' still exists and runs, then try again");
  const std::string gone = iso.path("no-such-qmr");
  // The shell's wording for a missing program differs between systems, so just the status is
  // compared.
  EXPECT_NE(probe(gone)->find("(exit 2: "), std::string::npos);
}

// Waits out the real limit, so this test takes about five seconds. With exec, sleep takes the
// place of the script's shell and does not run as its child.
TEST_F(Probe, AHangingGuardIsCutOffAfterFiveSeconds) {
  auto hang = program("exec sleep 30\n");
  EXPECT_EQ(probe(hang),
            "the guard hook did not answer a test request within 5s, and Claude Code lets a call "
            "through when its hook does not answer — this member would run unguarded, so qmr will "
            "not launch it. A newly downloaded qmr can take minutes on its first run, and a very "
            "busy machine slows every start. Run this once in a terminal, wait until it prints a "
            "line, then start the member again:\n    '" + hang + "' guard </dev/null");
}

}  // namespace
}  // namespace qmr
