// qmr ready against fake tmux and claude programs first on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/fakes.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::install_fake;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// The version line of the system's git, which stands for the developer tools here.
std::string git_version_line(const Isolated& iso) {
  // git ends its version line with a newline, but the tests splice this text into the middle of an
  // expected line and into a JSON string, so trailing newlines must go. Testing for empty first
  // matters because back() on an empty string is undefined.
  std::string out = iso.run({"/usr/bin/git", "--version"}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// GoogleTest builds a new fixture object for each test, so files, fakes and logs start fresh. Only
// tmux is installed here; a test that needs claude calls install_claude() itself, which lets
// another test begin without it.
class ReadyCli : public ::testing::Test {
 protected:
  ReadyCli() {
    install_fake(iso_, "fake-tmux", "tmux");
    // The fake claude is pointed at this file through FAKE_CLAUDE_AUTH_OUT in ready(). Its
    // authMethod value is what the claude-sign-in item later shows as found.
    write_file(iso_.path("auth.json"), R"({"loggedIn":true,"authMethod":"claude.ai"})" "\n");
  }

  // May also be called between two runs of one test, to show the report change from missing to ok.
  void install_claude() { install_fake(iso_, "fake-claude", "claude"); }

  // Runs "qmr ready" plus the given words from the isolated root. The extra entries go after the
  // defaults, and the time limit test depends on that: its QMR_READY_TIMEOUT of 1 follows the
  // unset entry and has to be the one that counts.
  RunResult ready(const std::vector<std::string>& args, const EnvChanges& extra = {}) {
    EnvChanges env{{"QMR_READY_TIMEOUT", kUnsetEnv},
                   {"FAKE_CLAUDE_AUTH_OUT", iso_.path("auth.json")},
                   {"FAKE_CLAUDE_LOG", iso_.path("claude.log")}};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> words{"ready"};
    words.insert(words.end(), args.begin(), args.end());
    return iso_.qmr(words, iso_.root(), std::nullopt, env);
  }

  std::string claude_calls() {
    // No log file means no call was recorded, so it reads as an empty string and a test can
    // compare against "" without failing on a missing file.
    if (!std::filesystem::exists(iso_.path("claude.log"))) return "";
    return read_file(iso_.path("claude.log"));
  }

  Isolated iso_;
};

TEST_F(ReadyCli, AllReadyAsTextAndAsJson) {
  install_claude();
  // One folder holding .git makes the count 1, which also pins the singular wording "1 project".
  make_dirs(iso_.path("projects/alpha/.git"));
  // The version differs between machines, so the expected text is taken from the git that is
  // installed instead of being written out.
  const std::string git = git_version_line(iso_);

  const RunResult text = ready({});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "developer-tools: ok \u2014 " + git +
                          "\n"
                          "tmux: ok \u2014 tmux 3.3a\n"
                          "claude: ok \u2014 2.1.3 (Claude Code)\n"
                          "claude-sign-in: ok \u2014 claude.ai\n"
                          "first-project: ok \u2014 1 project\n");
  EXPECT_EQ(text.err, "");

  // --json may be given more than once.
  const RunResult json = ready({"--json", "--json"});
  EXPECT_EQ(json.code, 0);
  // The claude line uses the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early. The items come in the same order as in
  // the text form.
  EXPECT_EQ(json.out,
            R"({"ready":true,"items":[)"
            R"({"id":"developer-tools","state":"ok","found":")" + git +
                R"(","action":null,"why":"found","code":"found","params":{}},)"
                R"({"id":"tmux","state":"ok","found":"tmux 3.3a","action":null,"why":"found","code":"found","params":{}},)"
                R"j({"id":"claude","state":"ok","found":"2.1.3 (Claude Code)","action":null,"why":"found","code":"found","params":{}},)j"
                R"({"id":"claude-sign-in","state":"ok","found":"claude.ai","action":null,"why":"found","code":"found","params":{}},)"
                R"({"id":"first-project","state":"ok","found":"1 project","action":null,"why":"found","code":"projects-found","params":{"count":"1"}}],)"
                R"("notes":[],"note_codes":[]})"
                "\n");
}

TEST_F(ReadyCli, UnknownArgumentRunsNothing) {
  install_claude();
  // The valid --json comes first, yet the unknown word still decides the result: exit code 2, a
  // plain message on stderr and no JSON on stdout.
  const RunResult r = ready({"--json", "-j"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr ready: unknown argument '-j'\n");
  // claude is installed here, so an empty log shows that the arguments are judged before the
  // checks start.
  EXPECT_EQ(claude_calls(), "");
}

TEST_F(ReadyCli, WithoutClaudeSignInIsBlockedAndNoProjectDoesNotCount) {
  const RunResult json = ready({"--json"});
  EXPECT_EQ(json.code, 1);
  // Only the last three items and the notes are compared in full, because the items before them
  // carry version text. A blocked item has no action of its own; its why points to the item that
  // has to be solved first.
  const std::string tail =
      R"({"id":"claude","state":"missing","found":null,"action":"install-claude","why":"Claude Code is not installed.","code":"claude-missing","params":{}},)"
      R"({"id":"claude-sign-in","state":"blocked","found":null,"action":null,"why":"Install Claude Code first.","code":"sign-in-blocked","params":{}},)"
      R"({"id":"first-project","state":"missing","found":null,"action":"choose-project","why":"No project yet.","code":"no-project","params":{}}],)"
      R"("notes":[],"note_codes":[]})"
      "\n";
  // Must stop the test on failure: with shorter output the unsigned subtraction below would wrap
  // around and substr would throw std::out_of_range.
  ASSERT_GE(json.out.size(), tail.size());
  EXPECT_EQ(json.out.substr(json.out.size() - tail.size()), tail);
  EXPECT_TRUE(json.out.starts_with(R"({"ready":false,"items":[{"id":"developer-tools","state":"ok",)"))
      << json.out;

  const RunResult text = ready({});
  EXPECT_EQ(text.code, 1);
  EXPECT_TRUE(text.out.ends_with("claude: missing \u2014 Claude Code is not installed.\n"
                                 "claude-sign-in: blocked \u2014 Install Claude Code first.\n"
                                 "first-project: missing \u2014 No project yet.\n"))
      << text.out;

  // Every machine check passing makes the machine ready, projects or not.
  install_claude();
  const RunResult ready_now = ready({});
  EXPECT_EQ(ready_now.code, 0) << ready_now.out;
  EXPECT_TRUE(ready_now.out.ends_with("first-project: missing \u2014 No project yet.\n"));
}

TEST_F(ReadyCli, AnotherRunningTmuxVersionIsANote) {
  install_claude();
  const RunResult json = ready({"--json"}, {{"FAKE_TMUX_RUNNING", "3.4"}});
  EXPECT_EQ(json.code, 0) << json.out;
  // The JSON and the text report must carry the same sentence, so it is written once. A differing
  // running version is only a note, and the exit code stays 0.
  const std::string note = "tmux 3.4 is running on this computer; quillmere brings 3.3a \u2014 close "
                           "your own tmux sessions if attaching fails.";
  // The sentence and its code sit in two separate arrays, with the two versions repeated as
  // params, so a reader of the JSON need not take the sentence apart.
  EXPECT_TRUE(json.out.ends_with(R"("notes":[")" + note +
                                 R"("],"note_codes":[{"code":"tmux-other-version","params":{"ours":"3.3a","running":"3.4"}}]})"
                                 "\n"))
      << json.out;

  const RunResult text = ready({}, {{"FAKE_TMUX_RUNNING", "3.4"}});
  EXPECT_TRUE(text.out.ends_with("first-project: missing \u2014 No project yet.\nnote: " + note + "\n"))
      << text.out;
}

TEST_F(ReadyCli, ProjectsAreFoldersHoldingGit) {
  install_claude();
  const std::string projects = iso_.path("projects");
  write_file(projects + "/plain-file", "x");
  make_dirs(projects + "/no-git");
  make_dirs(iso_.path("elsewhere/linked/.git"));
  // Stops the test if the link can't be made, since the count would then be 1 and the later
  // failure would mislead.
  ASSERT_EQ(symlink(iso_.path("elsewhere/linked").c_str(), (projects + "/linked").c_str()), 0);
  make_dirs(projects + "/worktree-like");
  write_file(projects + "/worktree-like/.git", "gitdir: /somewhere\n");

  const RunResult r = ready({"--json"});
  EXPECT_NE(r.out.find(R"({"id":"first-project","state":"ok","found":"2 projects","action":null,)"
                       R"("why":"found","code":"projects-found","params":{"count":"2"}})"),
            std::string::npos)
      << r.out;

  // A projects path that is a file cannot be listed; one that does not exist holds none.
  write_file(iso_.path("projects-file"), "x");
  const RunResult file = ready({"--json"}, {{"QMR_PROJECTS_DIR", iso_.path("projects-file")}});
  EXPECT_NE(file.out.find(R"({"id":"first-project","state":"unknown","found":null,"action":null,)"
                          R"j("why":"quillmere can't read its list of projects (Not a directory (os error 20)).",)j"
                          R"j("code":"projects-unreadable","params":{"reason":"Not a directory (os error 20)"}})j"),
            std::string::npos)
      << file.out;
  // A missing directory gives the same answer as an empty one, "missing", and not the "unknown"
  // that an unreadable path gives.
  const RunResult none = ready({}, {{"QMR_PROJECTS_DIR", iso_.path("nowhere")}});
  EXPECT_TRUE(none.out.ends_with("first-project: missing \u2014 No project yet.\n")) << none.out;

  // All three variables have to be unset; with a home directory left in place the path could still
  // be worked out and this message would not appear.
  const RunResult no_dir = ready({}, {{"QMR_PROJECTS_DIR", kUnsetEnv},
                                      {"HOME", kUnsetEnv},
                                      {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_TRUE(no_dir.out.ends_with(
      "first-project: unknown \u2014 neither QMR_PROJECTS_DIR nor a home directory is set (HOME; "
      "APPDATA on Windows) \u2014 set QMR_PROJECTS_DIR to the directory quillmere keeps its "
      "projects in\n"))
      << no_dir.out;
  // The project item is "unknown" here, yet the exit code stays 0 because that item doesn't count
  // towards being ready.
  EXPECT_EQ(no_dir.code, 0);
}

TEST_F(ReadyCli, ChecksCutOffAtTheLimitKeepTheRunBounded) {
  install_claude();
  // A steady clock can't jump when the system time is changed, so the measured span stays valid.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = ready({}, {{"QMR_READY_TIMEOUT", "1"},
                                 {"FAKE_CLAUDE_SLEEP", "30"},
                                 {"FAKE_TMUX_SLEEP", "30"}});
  const auto took = std::chrono::steady_clock::now() - start;
  // Each fake would sleep 30 seconds, so finishing within 10 proves that the calls were cut off at
  // the 1 second limit, with room left for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(r.code, 1);
  // A program that doesn't answer in time is reported just like one that isn't there, and the
  // sign-in item is blocked as a result.
  EXPECT_NE(r.out.find("tmux: missing \u2014 quillmere's own tmux is missing \u2014 reinstall "
                       "quillmere.\nclaude: missing \u2014 Claude Code is not installed.\n"
                       "claude-sign-in: blocked \u2014 Install Claude Code first.\n"),
            std::string::npos)
      << r.out;
  // The version query was cut off, so the sign-in status was never asked.
  EXPECT_EQ(claude_calls(), "--version | " + iso_.root() + " | 700\n");
}

}  // namespace
}  // namespace qmr
