/*
 * Tests how a qmr run becomes the reply the web UI gets, from reading a single refusal line up to
 * runs of real child processes. The first tests feed text straight in; the later ones put a fake
 * tool or small shell scripts in an isolated folder and start them through the system runner. They
 * cover exit codes, a signal, a program that does not exist, the time limit and the sharing of
 * equal runs. The last two depend on real time, so their sleeps and limits must stay well apart.
 */
#include "app/core/bridge/qmr_cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/app/environment_for_tests.h"
#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using testing::FakeQmr;
using testing::Isolated;
using testing::ScopedEnv;

// The parameters of the refusal used below; expected sentences are built from them with
// refusal_text, so the tests do not repeat its wording.
const TextParams kWorktree = {{"label", "dev"}, {"repo", "web"}};

// The first four lines are accepted: a full refusal, one with blanks around it, one with a number
// among its params and one whose params are no object. The other six each break the shape in one
// way and must give nothing.
TEST(QmrCli, ReadRefusalTakesOnlyThatShape) {
  struct Case {
    std::string line;
    std::optional<std::string> code;
    std::map<std::string, std::string> params;
  } cases[] = {
      {R"({"refusal":{"code":"no-such-worktree","params":{"repo":"web","label":"dev"},"text":"x"}})",
       "no-such-worktree", {{"label", "dev"}, {"repo", "web"}}},
      {"  \t" R"({"refusal":{"code":"c"}})" "  ", "c", {}},
      {R"({"refusal":{"code":"c","params":{"n":5,"s":"t"}}})", "c", {{"s", "t"}}},
      {R"({"refusal":{"code":"c","params":"p"}})", "c", {}},
      {R"({"refusal":{"code":"c"}} and more)", std::nullopt, {}},
      {R"({"refusal":{"params":{}}})", std::nullopt, {}},
      {R"({"refusal":{"code":7}})", std::nullopt, {}},
      {R"({"refusal":"c"})", std::nullopt, {}},
      {R"(["refusal"])", std::nullopt, {}},
      {"qmr: no such worktree", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto got = read_refusal(c.line);
    // This has to stop the test on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(got.has_value(), c.code.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->code, *c.code);
    EXPECT_EQ(got->params, c.params);
  }
}

// Runs in both languages. A message must be the sentence for its code and differ from the general
// one, or else a fallback would pass unnoticed.
TEST(QmrCli, RefusalMessagesAreTheAppsOwnSentences) {
  const std::string line = R"({"refusal":{"code":"no-such-worktree","params":{"label":"dev","repo":"web"}}})";
  for (bool german : {false, true}) {
    const std::string generic(generic_refusal(german));
    EXPECT_EQ(refusal_message(german, line), refusal_text(german, "no-such-worktree", kWorktree));
    EXPECT_NE(refusal_message(german, line), generic);
    // A parameter that is not a text is missing, so the sentence cannot be made.
    EXPECT_EQ(refusal_message(german, R"({"refusal":{"code":"no-such-worktree","params":{"label":1,"repo":"web"}}})"),
              generic);
    EXPECT_EQ(refusal_message(german, "qmr: usage: qmr drop <repo> <worktree>"), generic);
  }
}

// Each case sets what the fake tool prints and its exit code, then compares the whole JSON reply.
// The case with a plain sentence on output and a refusal on standard error shows that only the
// first line that is not blank is read.
TEST(QmrCli, RepliesOfFinishedRuns) {
  Isolated iso;
  FakeQmr fake(iso);
  // Sends cli_path to the fake through its test hook and tells the fake which folder to use; it
  // must be in place before process_env() is read.
  ScopedEnv vars({{"FAKE_QMR_DIR", fake.dir()}, {"QMR_APP_CLI", fake.path()}});
  const std::string refusal =
      R"({"refusal":{"code":"no-such-worktree","params":{"label":"dev","repo":"web"}}})";
  const std::string coded = R"({"success":false,"message":)" +
                            json::quoted(refusal_text(false, "no-such-worktree", kWorktree)) + "}";
  struct Case {
    std::string out;
    int code;
    std::string err;
    std::string reply;
  } cases[] = {
      {"", 0, "", R"({"success":true,"message":null})"},
      // What the tool says when it did the thing is the reply, not a refusal sentence.
      {"\n  told dev in web  \n", 0, "", R"({"success":true,"message":"told dev in web"})"},
      {"", 1, refusal + "\n", coded},
      {"\n \n", 1, "  " + refusal + "  \n", coded},
      {"", 2, "usage: qmr drop <repo> <worktree>\n",
       R"({"success":false,"message":"quillmere could not do this."})"},
      {"plain sentence\n", 1, refusal + "\n",
       R"({"success":false,"message":"quillmere could not do this."})"},
      {"", 1, "", R"({"success":false,"message":null})"},
  };
  int call = 0;
  for (const Case& c : cases) {
    // Answers are numbered from 1 in the order of the runs, so the counter rises once per case.
    fake.answer(++call, c.out, c.code, c.err);
    ActionReply reply = run_refusing(false, system_runner(), process_env(), {"--refusals-json", "drop", "web", "dev"});
    EXPECT_EQ(action_reply_json(reply), c.reply) << c.out << c.err;
  }
  // The words must arrive complete and in order, with the JSON option ahead of the command.
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"--refusals-json", "drop", "web", "dev"}));
  // The child must not see a worktree variable, whatever the environment of the test process
  // holds.
  EXPECT_NE(fake.seen(1).find("QMR_WORKTREE=<unset>\n"), std::string::npos);
}

TEST(QmrCli, AChildEndedByASignalOrNeverStartedFails) {
  Isolated iso;
  // The script prints a line and then kills itself, so there is output but no normal exit. The
  // reply must still be a failure.
  testing::write_file(iso.path("bin/killed"), "#!/bin/sh\necho partial\nkill -KILL $$\n", 0755);
  ActionReply killed = run_refusing_command(false, system_runner(), cli_command(iso.path("bin/killed"), {}));
  EXPECT_FALSE(killed.success);
  ActionReply missing = run_refusing_command(false, system_runner(), cli_command(iso.path("no-such-qmr"), {}));
  // A program that is not there gives the system's own text for a missing file, set into the app's
  // sentence.
  EXPECT_EQ(action_reply_json(missing),
            R"({"success":false,"message":"could not run quillmere's core: No such file or directory"})");
  EXPECT_EQ(run_refusing_command(true, system_runner(), cli_command(iso.path("no-such-qmr"), {})).message,
            "Der Kern von quillmere lie\u00df sich nicht ausf\u00fchren: No such file or directory");
}

// The limit is 300 ms, while the script sleeps for 600 s and its background child would write
// after 2 s. Ending only the script would leave that child alive to create the file.
TEST(QmrCli, AHangingToolIsEndedWithItsGroupAtTheLimit) {
  Isolated iso;
  // The tool leaves a child of its own that would write after the limit.
  testing::write_file(iso.path("bin/hangs"),
                      "#!/bin/sh\n(sleep 2; echo late > \"$0.late\") &\nsleep 600\n", 0755);
  using namespace std::chrono_literals;
  const auto started = std::chrono::steady_clock::now();
  ActionReply reply = run_refusing_command(false, system_runner(), cli_command(iso.path("bin/hangs"), {}), 300ms);
  // Wide enough for a slow machine, yet far below the script's 600 s, so it fails if the limit
  // does not end the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.message, "no answer within 300 ms \u2014 it may have been written anyway, so look before trying again");
  // With the 300 ms already spent this makes about 2.8 s, past the moment when the child would
  // have written. A shorter sleep could pass without proving anything.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(std::filesystem::exists(iso.path("bin/hangs.late")));
}

TEST(QmrCli, ARepeatedCallWaitsForTheRunningOneInsteadOfStartingAnother) {
  Isolated iso;
  // Each start leaves a line; the run takes long enough for the other calls to come in.
  testing::write_file(iso.path("bin/slow"), "#!/bin/sh\necho started >> \"$0.log\"\nsleep 1\necho \"done $*\"\n", 0755);
  // Sized before the threads start, because each thread writes through a reference to its own
  // element; growing the vector would move them.
  std::vector<ActionReply> replies(4);
  std::vector<std::thread> clicks;
  for (auto& reply : replies)
    clicks.emplace_back([&] { reply = run_refusing_command(false, system_runner(), cli_command(iso.path("bin/slow"), {"drop", "web", "dev"})); });
  // All threads must have ended before the replies and the log are read.
  for (auto& click : clicks) click.join();
  // Four calls leave one line, so one child was started, and each caller still gets its full
  // reply.
  EXPECT_EQ(testing::read_file(iso.path("bin/slow.log")), "started\n");
  for (const auto& reply : replies) EXPECT_EQ(action_reply_json(reply), R"({"success":true,"message":"done drop web dev"})");
  // Once it has ended, the next call runs again; another command never waits for it.
  run_refusing_command(false, system_runner(), cli_command(iso.path("bin/slow"), {"drop", "web", "dev"}));
  // The second line shows that a finished run is not kept as an answer for later calls.
  EXPECT_EQ(testing::read_file(iso.path("bin/slow.log")), "started\nstarted\n");
}

}  // namespace
}  // namespace qmr::app
