#include "app/core/bridge/qmr_run.h"

#include <gtest/gtest.h>

#include "app/core/texts/i18n.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeQmr;
using testing::Isolated;
using testing::ScopedEnv;

TEST(QmrRun, TheChildGetsQmrBinAndIsNeverAMember) {
  Isolated iso;
  FakeQmr fake(iso);
  ScopedEnv vars({{"FAKE_QMR_DIR", fake.dir()},
                  {"QMR_WORKTREE", "/somewhere"},
                  {"QMR_ROLE", "developer"},
                  {"KEEP_ME", "kept"}});
  fake.answer(1, "out\n", 1, "err\n");
  auto run = run_limited(system_runner(), cli_command_in(fake.path(), {"list", "--json", "a b"}, iso.root()), 10s);
  ASSERT_TRUE(run.ok());
  // A refusal's exit status is an answer, not a failure of the run.
  EXPECT_EQ(run->code, 1);
  EXPECT_EQ(run->stdout_bytes, "out\n");
  EXPECT_EQ(run->stderr_text, "err\n");
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"list", "--json", "a b"}));
  EXPECT_EQ(fake.seen(1), "pwd=" + iso.root() + "\nQMR_BIN=" + fake.path() +
                              "\nQMR_WORKTREE=<unset>\nQMR_ROLE=<unset>\nQMR_ACTOR=<unset>\n"
                              "KEEP_ME=kept\n");
}

TEST(QmrRun, TheToolIsTheTestChoiceElseQmrFromThePath) {
  EXPECT_EQ(cli_path(AppEnvironment(Environment({std::pair<std::string, std::string>{"QMR_APP_CLI", "/opt/tool/qmr"}}))), "/opt/tool/qmr");
  // Nothing named qmr-cli or qmr beside the test executable.
  EXPECT_EQ(cli_path(AppEnvironment(Environment())), "qmr");
  EXPECT_EQ(cli_command("qmr", {}).env,
            (EnvChanges{{"QMR_BIN", "qmr"}, {"QMR_WORKTREE", kUnsetEnv}, {"QMR_ROLE", kUnsetEnv}}));
}

TEST(QmrRun, FailuresInOneTextOfTheLanguage) {
  Isolated iso;
  FakeQmr fake(iso);
  ScopedEnv vars({{"FAKE_QMR_DIR", fake.dir()}});
  const Command missing = cli_command(iso.path("no-such-qmr"), {});
  const Command slow = cli_command(fake.path(), {});
  struct Case {
    const Command& command;
    bool may_have_written;
    bool german;
    std::string want;
  } cases[] = {
      {missing, false, false, "could not run quillmere's core: No such file or directory"},
      {missing, false, true,
       "Der Kern von quillmere lie\u00df sich nicht ausf\u00fchren: No such file or directory"},
      {slow, false, false, "no answer within 300 ms"},
      {slow, true, false,
       "no answer within 300 ms \u2014 it may have been written anyway, so look before trying "
       "again"},
      {slow, true, true,
       "Keine Antwort innerhalb von 300 ms \u2013 vielleicht wurde trotzdem geschrieben, also "
       "sieh nach, bevor du es erneut versuchst"},
  };
  for (const Case& c : cases) {
    fake.reset();
    fake.sleep(1, "5");
    auto begin = std::chrono::steady_clock::now();
    auto run = run_core(c.german, system_runner(), c.command, 300ms, c.may_have_written);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), c.want);
    // The sleeping child did not hold the answer back.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  }
}

TEST(QmrRun, HelperRunsUseTheCallersLanguageAndTimeText) {
  Isolated iso;
  FakeQmr fake(iso);
  ScopedEnv vars({{"FAKE_QMR_DIR", fake.dir()}});
  auto time_text = [](bool german, std::uint64_t seconds) {
    return std::string(german ? "de " : "en ") + std::to_string(seconds);
  };
  fake.sleep(1, "5");
  auto slow = run_helper(system_runner(), cli_command(fake.path(), {}), 1500ms, time_text, true);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "de 1");
  auto missing = run_helper(system_runner(), cli_command(iso.path("no-such-qmr"), {}), 1s, time_text, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "quillmere could not start its helper: No such file or directory");
  fake.answer(2, "", 2);
  auto usage = run_helper(system_runner(), cli_command(fake.path(), {}), 10s, time_text, false);
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->code, 2);
}

TEST(QmrRun, LimitsAreShownInSecondsOrMilliseconds) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds limit;
    std::string want;
  } cases[] = {
      {20s, "no answer within 20 s"},
      {1500ms, "no answer within 1500 ms"},
      {250ms, "no answer within 250 ms"},
      {2s + 500us, "no answer within 2 s"},
      {nanoseconds(0), "no answer within 0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(no_answer_text(false, c.limit, false), c.want);
  EXPECT_EQ(no_answer_text(true, 20s, false), "Keine Antwort innerhalb von 20 s");
}

TEST(QmrRun, FirstOutputLine) {
  struct Case {
    std::string out;
    std::string err;
    std::optional<std::string> want;
  } cases[] = {
      {"", "\n   message here  \r\nmore\n", "message here"},
      {"", "", std::nullopt},
      {" \n\n", "\t\n", std::nullopt},
      {"first\n", "second\n", "first"},
      // The two streams are joined as they stand: no line break is put between them.
      {"  ", "after blanks", "after blanks"},
      {"tail without newline", "err", "tail without newlineerr"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_output_line(c.out, c.err), c.want) << c.err;
}

}  // namespace
}  // namespace qmr::app
