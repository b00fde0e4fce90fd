// The readiness check as the page reaches it: the real qmr on a faked machine (tmux and
// claude stand-ins first on PATH), and a fake qmr for the ways a run can go wrong.
#include <gtest/gtest.h>

#include "tests/app/probe.h"
#include "tests/support/fakes.h"

namespace qmr::testing {
namespace {

class AppReady : public ::testing::Test {
 protected:
  AppReady() {
    install_fake(iso_, "fake-tmux", "tmux");
    write_file(iso_.path("auth.json"), R"({"loggedIn":true,"authMethod":"claude.ai"})" "\n");
  }

  // The machine as the tool's own readiness tests fake it.
  EnvChanges machine(EnvChanges extra = {}) const {
    EnvChanges env{{"QMR_READY_TIMEOUT", kUnsetEnv},
                   {"FAKE_CLAUDE_AUTH_OUT", iso_.path("auth.json")},
                   {"FAKE_CLAUDE_LOG", iso_.path("claude.log")}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  Isolated iso_;
};

// Whatever the machine looks like, the page gets the tool's own report, item for item.
TEST_F(AppReady, AnswersTheToolsReportAsItIs) {
  struct Case {
    const char* name;
    bool claude;
    EnvChanges extra;
    int tool_code;
  } cases[] = {
      {"claude missing: not ready, exit 1", false, {}, 1},
      {"ready, with a note and its code", true, {{"FAKE_TMUX_RUNNING", "3.4"}}, 0},
  };
  for (const auto& c : cases) {
    if (c.claude) install_fake(iso_, "fake-claude", "claude");
    EnvChanges env = machine(c.extra);
    RunResult tool = iso_.qmr({"ready", "--json"}, iso_.root(), std::nullopt, env);
    ASSERT_EQ(tool.code, c.tool_code) << c.name << ": " << tool.err;
    ASSERT_TRUE(tool.out.ends_with("}\n")) << tool.out;
    tool.out.pop_back();

    env.emplace_back("QMR_APP_CLI", qmr_binary());
    ProbeRun run = run_probe(iso_, {probe_call("check_ready")}, env);
    EXPECT_EQ(run.answers, std::vector<std::string>{ok_line(tool.out)}) << c.name << ": " << run.err;
  }
  // The last report says what the page needs to know.
  ProbeRun run = run_probe(iso_, {probe_call("check_ready")}, machine({{"QMR_APP_CLI", qmr_binary()}}));
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  EXPECT_TRUE(run.answers[0].starts_with(R"({"ok":{"ready":true,"items":[{"id":"developer-tools","state":"ok",)"))
      << run.answers[0];
  EXPECT_TRUE(run.answers[0].ends_with(
      R"({"id":"first-project","state":"missing","found":null,"action":"choose-project","why":"No project yet.",)"
      R"("code":"no-project","params":{}}],"notes":[],"note_codes":[]}})"))
      << run.answers[0];
}

TEST_F(AppReady, FailedRunsBecomeOneSentenceInTheUiLanguage) {
  FakeQmr fake(iso_);
  struct Case {
    const char* name;
    std::string out;
    int code;
    std::string err;
    std::string en;
    std::string de;
  } cases[] = {
      {"a refusal on standard error", "", 2, "\nqmr ready: unknown argument '-j'\n",
       "The check of this computer failed: qmr ready: unknown argument '-j'",
       "Die Prüfung deines Computers ist fehlgeschlagen: qmr ready: unknown argument '-j'"},
      {"silence", "", 7, "", "The check of this computer failed (exit status: 7)",
       "Die Prüfung deines Computers ist fehlgeschlagen (exit status: 7)"},
      {"a report followed by more", R"({"ready":true,"items":[],"notes":[]} {})", 0, "",
       "The check of this computer answered something unreadable: trailing characters at line 1 column 38",
       "Die Prüfung deines Computers hat etwas Unlesbares geantwortet: trailing characters at line 1 column 38"},
      {"an item whose why is null",
       R"({"ready":false,"items":[{"id":"tmux","state":"missing","why":null}],"notes":[]})", 1, "",
       "The check of this computer answered something unreadable: invalid type: null, expected a string at line 1 "
       "column 65",
       "Die Prüfung deines Computers hat etwas Unlesbares geantwortet: invalid type: null, expected a string at line 1 "
       "column 65"},
  };
  for (const auto& c : cases) {
    for (const char* language : {"en", "de"}) {
      fake.reset();
      fake.answer(1, c.out, c.code, c.err);
      EnvChanges env = fake.env();
      env.emplace_back("QMR_APP_CLI", fake.path());
      env.emplace_back("LANGUAGE", language);
      env.emplace_back("QMR_WORKTREE", iso_.root());
      env.emplace_back("QMR_ROLE", "developer");
      ProbeRun run = run_probe(iso_, {probe_call("check_ready")}, env);
      EXPECT_EQ(run.answers, std::vector<std::string>{err_line(language[0] == 'e' ? c.en : c.de)}) << c.name;
    }
  }
  // The tool is asked as every run of it is: its own path known, never taken for a member.
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"ready", "--json"}));
  const std::string seen = fake.seen(1);
  EXPECT_NE(seen.find("QMR_BIN=" + fake.path() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("QMR_WORKTREE=<unset>\nQMR_ROLE=<unset>\n"), std::string::npos) << seen;

  ProbeRun missing = run_probe(iso_, {probe_call("check_ready")}, {{"QMR_APP_CLI", iso_.path("no-such-qmr")}});
  EXPECT_EQ(missing.answers,
            std::vector<std::string>{err_line("could not run quillmere's core: No such file or directory")});
}

}  // namespace
}  // namespace qmr::testing
