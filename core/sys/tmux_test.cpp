/*
 * Checks the tmux port first without tmux and then against a running server. The scripted tests
 * hand the port canned answers and compare the program, arguments and environment it asked for, or
 * the error it builds from standard error. The server fixture runs one long test whose steps
 * depend on each other: windows opened early are later typed into, respawned, viewed from a second
 * session and killed, so a step moved or removed changes what later ones see. A last test covers a
 * tmux that cannot be found.
 */
#include "core/sys/tmux.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"
#include "tests/support/tmux_session.h"

namespace qmr::sys {
namespace {

using testing::eventually;
using testing::Isolated;
using testing::RunCall;
using testing::ScriptedRunner;

// The words tmux is started with: stored sessions, scripts and the benchmarks' floors
// all name these exact commands.
TEST(TmuxPort, WordsOfEachOperation) {
  // Each call succeeds with empty output, so the cases can discard the operations' results and
  // look only at what the runner recorded.
  ScriptedRunner runner([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "", 0};
  });
  // This environment change has to reach each run, which the loop checks. A tmux client that finds
  // TMUX set talks to the server named there.
  const Tmux tmux(runner, {{"TMUX", kUnsetEnv}});
  // The value "b c" holds a space to show that a variable stays one argument, "A=b c", and the two
  // variables keep their order.
  const WindowStart start{"/w", {{"QMR_WORKTREE", "/w"}, {"A", "b c"}}, {"sh", "-c", "x"}};
  // Each case pairs an operation with its full argument list, order included. The words start with
  // "-u" except for the two version queries, which ask nothing that depends on the encoding.
  const struct {
    std::function<void()> op;
    Args words;
  } cases[] = {
      {[&] { (void)tmux.has_session("=s"); }, {"-u", "has-session", "-t", "=s"}},
      {[&] { (void)tmux.new_session("s", "DEV", start); },
       {"-u", "new-session", "-d", "-s", "s", "-c", "/w", "-n", "DEV", "-e", "QMR_WORKTREE=/w",
        "-e", "A=b c", "sh", "-c", "x"}},
      {[&] { (void)tmux.open_window("=s", "REV", start); },
       {"-u", "new-window", "-t", "=s", "-c", "/w", "-n", "REV", "-e", "QMR_WORKTREE=/w", "-e",
        "A=b c", "sh", "-c", "x"}},
      {[&] { (void)tmux.respawn_pane("=s:=DEV", start); },
       {"-u", "respawn-pane", "-k", "-t", "=s:=DEV", "-c", "/w", "-e", "QMR_WORKTREE=/w", "-e",
        "A=b c", "sh", "-c", "x"}},
      {[&] { (void)tmux.new_grouped_session("v", "=s"); },
       {"-u", "new-session", "-d", "-s", "v", "-t", "=s"}},
      {[&] { (void)tmux.kill_session("=v"); }, {"-u", "kill-session", "-t", "=v"}},
      {[&] { (void)tmux.list_windows("=s", "#{window_name}"); },
       {"-u", "list-windows", "-t", "=s", "-F", "#{window_name}"}},
      {[&] { (void)tmux.list_panes("=s", "x#{pane_start_path}"); },
       {"-u", "list-panes", "-s", "-t", "=s", "-F", "x#{pane_start_path}"}},
      {[&] { (void)tmux.list_all_panes("#{pane_id}"); }, {"-u", "list-panes", "-a", "-F", "#{pane_id}"}},
      {[&] { (void)tmux.select_window("=v:=DEV"); }, {"-u", "select-window", "-t", "=v:=DEV"}},
      {[&] { (void)tmux.kill_window("=s:=DEV"); }, {"-u", "kill-window", "-t", "=s:=DEV"}},
      {[&] { (void)tmux.send_keys("=s:=DEV", {"hello", "Enter"}); },
       {"-u", "send-keys", "-t", "=s:=DEV", "hello", "Enter"}},
      {[&] { (void)tmux.type_text("=s:=DEV", "-x Enter"); },
       {"-u", "send-keys", "-t", "=s:=DEV", "-l", "--", "-x Enter"}},
      {[&] { (void)tmux.capture_pane("=s:=DEV", true); },
       {"-u", "capture-pane", "-p", "-J", "-t", "=s:=DEV"}},
      {[&] { (void)tmux.capture_pane("=s:=DEV", false, -3); },
       {"-u", "capture-pane", "-p", "-t", "=s:=DEV", "-S", "-3"}},
      {[&] { (void)tmux.capture_pane("=s:=DEV", true, -3, 5); },
       {"-u", "capture-pane", "-p", "-J", "-t", "=s:=DEV", "-S", "-3", "-E", "5"}},
      {[&] { (void)tmux.set_option("=s:", "set-titles", "on"); },
       {"-u", "set-option", "-t", "=s:", "set-titles", "on"}},
      {[&] { (void)tmux.set_window_option("=s:=DEV", "remain-on-exit", "on"); },
       {"-u", "set-window-option", "-t", "=s:=DEV", "remain-on-exit", "on"}},
      {[&] { (void)tmux.unset_environment("=s", "QMR_WORKTREE"); },
       {"-u", "set-environment", "-t", "=s", "-u", "QMR_WORKTREE"}},
      {[&] { (void)tmux.version(std::chrono::seconds(1)); }, {"-V"}},
      {[&] { (void)tmux.server_version(std::chrono::seconds(1)); },
       {"display-message", "-p", "#{version}"}},
  };
  for (const auto& c : cases) {
    // The runner keeps the calls of earlier cases, so the count is taken first. Growth by exactly
    // one shows that the operation ran tmux once, and that back() is this case's call.
    const std::size_t before = runner.calls().size();
    c.op();
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), before + 1) << c.words.at(1);
    EXPECT_EQ(calls.back().program, "tmux");
    EXPECT_EQ(calls.back().args, c.words);
    EXPECT_EQ(calls.back().env, (EnvChanges{{"TMUX", kUnsetEnv}}));
  }

  // A paste is two runs: the buffer filled, then pasted (and deleted) into the window.
  const std::size_t before = runner.calls().size();
  ASSERT_TRUE(tmux.paste_text("=s:=DEV", "b1", "one\ntwo"));
  const auto calls = runner.calls();
  // Checked as an assertion because the two index reads below need both calls to exist.
  ASSERT_EQ(calls.size(), before + 2);
  // The two lines travel as one argument after "--", so text that begins with a dash is still read
  // as data.
  EXPECT_EQ(calls[before].args, (Args{"-u", "set-buffer", "-b", "b1", "--", "one\ntwo"}));
  // The buffer name "b1" ties the two runs together; "-d" deletes that buffer once it is pasted.
  EXPECT_EQ(calls[before + 1].args,
            (Args{"-u", "paste-buffer", "-p", "-d", "-b", "b1", "-t", "=s:=DEV"}));

  EXPECT_EQ(attach_words("=s"), (Args{"attach", "-t", "=s"}));
}

// All five cases exit with 1, so no_session() has to be worked out from the text. The two "error
// connecting" cases differ only in the system error: a missing socket means no server and so no
// session, while a denied one leaves that open.
TEST(TmuxPort, ErrorsSayWhatTmuxSaid) {
  const struct {
    std::string stderr_text;
    bool no_session;
  } cases[] = {
      {"can't find session: =qmr-x\n", true},
      {"no server running on /tmp/tmux-1/default\n", true},
      {"error connecting to /tmp/tmux-1/default (No such file or directory)\n", true},
      {"error connecting to /tmp/tmux-1/default (Permission denied)\n", false},
      {"can't find window: DEV\n", false},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const RunCall&) -> Result<RawOutput, RunError> {
      return RawOutput{"", c.stderr_text, 1};
    });
    auto listed = Tmux(runner).list_windows("=qmr-x", "#{window_name}");
    ASSERT_FALSE(listed) << c.stderr_text;
    EXPECT_EQ(listed.error().kind, TmuxError::Kind::Failed);
    EXPECT_EQ(listed.error().no_session(), c.no_session) << c.stderr_text;
    // The error text is tmux's own message without its final line feed, which is added back here
    // for the comparison.
    EXPECT_EQ(listed.error().text() + "\n", c.stderr_text);
  }
}

// The operations against a real tmux server on the test's private socket folder, in a
// locale that is not UTF-8: names with "·" must come back whole.
class TmuxServer : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the runner needs iso's environment and
  // tmux needs the runner, so this order must stay.
  Isolated iso;
  testing::EnvRunner runner{with_c_locale(iso.env())};
  Tmux tmux{runner};

  static EnvChanges with_c_locale(EnvChanges env) {
    env.emplace_back("LC_ALL", "C");
    env.emplace_back("LANG", "C");
    return env;
  }
  // A failed capture reads as an empty screen, so a polling caller tries again instead of
  // stopping. Joined lines let a text be found even where the pane wrapped it.
  std::string screen(const std::string& target) const {
    auto shown = tmux.capture_pane(target, true);
    return shown ? *shown : std::string();
  }
  // The shell in the pane answers in its own time, so the screen is read repeatedly until the text
  // shows or the wait runs out.
  bool shows(const std::string& target, const std::string& text) const {
    return eventually([&] { return screen(target).find(text) != std::string::npos; });
  }
};

TEST_F(TmuxServer, SessionWindowsTypingAndScreens) {
  // No session has been started on the private server yet, and both a lookup and a listing must
  // report that as no session, not as some other failure.
  auto missing = tmux.has_session("=qmr-p");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().no_session()) << missing.error().stderr_text;
  auto none = tmux.list_windows("=qmr-p", "#{window_name}");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().no_session()) << none.error().stderr_text;

  testing::make_dirs(iso.path("a"));
  testing::make_dirs(iso.path("b"));
  testing::make_dirs(iso.path("c"));
  // The variable given here also lands in the session's environment, where it is read back and
  // then removed further down.
  ASSERT_TRUE(
      tmux.new_session("qmr-p", "DEV\u00B71", {iso.path("a"), {{"QMR_WORKTREE", "/w"}}, {"sh"}}));
  ASSERT_TRUE(tmux.open_window("=qmr-p", "REV", {iso.path("b"), {}, {"sh"}}));
  EXPECT_TRUE(tmux.has_session("=qmr-p"));
  auto listed = tmux.list_windows("=qmr-p", "#{window_name} #{pane_start_path}");
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, "DEV\u00B71 " + iso.path("a") + "\nREV " + iso.path("b") + "\n");

  // Typed text is taken literally: "Enter" in it is a word, not the key.
  const std::string dev = "=qmr-p:=DEV\u00B71";
  // The typed line shows the variable's name and a closing quote before Enter, so "/w Enter" can
  // only come from the shell having run the command.
  ASSERT_TRUE(tmux.type_text(dev, "echo \"$QMR_WORKTREE\" Enter"));
  ASSERT_TRUE(tmux.send_keys(dev, {"Enter"}));
  EXPECT_TRUE(shows(dev, "/w Enter")) << screen(dev);

  // A paste of two lines runs both, and its buffer is gone afterwards.
  ASSERT_TRUE(tmux.paste_text("=qmr-p:=REV", "qmr-test", "echo one-$((1+1))\necho two-$((1+2))"));
  // The line feed inside the paste ends the first command, but the second has none and needs this
  // key. The sums make the results differ from the pasted text: "one-2" appears only once the
  // shell has worked out 1+1.
  ASSERT_TRUE(tmux.send_keys("=qmr-p:=REV", {"Enter"}));
  EXPECT_TRUE(shows("=qmr-p:=REV", "two-3")) << screen("=qmr-p:=REV");
  // No waiting is needed here: the second command's output has been seen, so the first has already
  // run.
  EXPECT_NE(screen("=qmr-p:=REV").find("one-2"), std::string::npos);
  EXPECT_NE(iso.run({"tmux", "show-buffer", "-b", "qmr-test"}).code, 0);

  // Options and the session's environment.
  ASSERT_TRUE(tmux.set_window_option("=qmr-p:=REV", "remain-on-exit", "on"));
  // Options are read back by running tmux directly, so the check does not rest on the port that
  // set them.
  EXPECT_EQ(
      iso.run({"tmux", "show-window-options", "-v", "-t", "=qmr-p:=REV", "remain-on-exit"}).out,
      "on\n");
  ASSERT_TRUE(tmux.set_option("=qmr-p:", "set-titles", "on"));
  EXPECT_EQ(iso.run({"tmux", "show-options", "-v", "-t", "=qmr-p:", "set-titles"}).out, "on\n");
  // The variable is shown to be present first; otherwise the empty answer after the removal would
  // prove nothing.
  EXPECT_EQ(iso.run({"tmux", "show-environment", "-t", "=qmr-p", "QMR_WORKTREE"}).out,
            "QMR_WORKTREE=/w\n");
  ASSERT_TRUE(tmux.unset_environment("=qmr-p", "QMR_WORKTREE"));
  EXPECT_EQ(iso.run({"tmux", "show-environment", "-t", "=qmr-p", "QMR_WORKTREE"}).out, "");

  // A pane started again runs the new command in the new folder.
  ASSERT_TRUE(tmux.respawn_pane("=qmr-p:=REV", {iso.path("c"), {{"X", "y"}},
                                                {"sh", "-c", "echo respawned-$X; exec sh"}}));
  EXPECT_TRUE(shows("=qmr-p:=REV", "respawned-y")) << screen("=qmr-p:=REV");
  EXPECT_EQ(*tmux.list_windows("=qmr-p", "#{window_name} #{pane_start_path}"),
            "DEV\u00B71 " + iso.path("a") + "\nREV " + iso.path("c") + "\n");

  // A second session of the same windows, its own current window.
  ASSERT_TRUE(tmux.new_grouped_session("view", "=qmr-p"));
  ASSERT_TRUE(tmux.select_window("=view:=REV"));
  EXPECT_EQ(iso.run({"tmux", "display-message", "-p", "-t", "=view:", "#{window_name}"}).out,
            "REV\n");
  // The session exists but the window does not, so this must be a plain failure that names the
  // window and not count as a missing session.
  auto nowhere = tmux.select_window("=view:=MNT");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, TmuxError::Kind::Failed);
  EXPECT_NE(nowhere.error().text().find("MNT"), std::string::npos) << nowhere.error().text();
  EXPECT_FALSE(nowhere.error().no_session());
  // Killing one session of the group leaves the shared windows to the other, which the steps below
  // still use.
  ASSERT_TRUE(tmux.kill_session("=view"));
  EXPECT_FALSE(tmux.has_session("=view"));

  ASSERT_TRUE(tmux.kill_window("=qmr-p:=REV"));
  EXPECT_EQ(*tmux.list_windows("=qmr-p", "#{window_name}"), "DEV\u00B71\n");
  auto panes = tmux.list_panes("=qmr-p", "x#{pane_start_path}");
  ASSERT_TRUE(panes);
  EXPECT_EQ(*panes, "x" + iso.path("a") + "\n");
  // This listing spans all sessions of the server, so a single line also shows that the view is
  // gone.
  EXPECT_EQ(*tmux.list_all_panes("#{session_name}:#{window_name}"), "qmr-p:DEV\u00B71\n");
}

// PATH points at a folder that is not created here, so the program cannot be found. As no tmux
// answered, the error must not claim that the session is missing.
TEST(TmuxPort, NotStartedWhenTmuxIsNotThere) {
  Isolated iso;
  EnvChanges env = iso.env();
  env.emplace_back("PATH", iso.path("nothing"));
  testing::EnvRunner runner(env);
  auto found = Tmux(runner).has_session("=qmr-p");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, TmuxError::Kind::NotStarted);
  EXPECT_EQ(found.error().text(), "tmux: command not found");
  EXPECT_FALSE(found.error().no_session());
}

}  // namespace
}  // namespace qmr::sys
