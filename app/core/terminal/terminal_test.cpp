/*
 * Exercises the terminal with real child processes in a private environment, using a real tmux
 * where views matter and small shell scripts in place of sudo, the sign-in program and the
 * terminal emulator. A child's output comes back through the session's reader thread into a
 * recording shell, where the test thread waits for it with a time limit. Tests therefore wait for
 * an event or a pid file first and check afterwards. What a call promises to have finished on
 * return, such as ended children or a removed view session, is checked at once without waiting.
 */
#include "app/core/terminal/terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/app/environment_for_tests.h"
#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "tests/support/isolated.h"
#include "tests/support/live_process.h"
#include "tests/support/local_http.h"
#include "tests/support/tmux_session.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::Isolated;
using testing::read_file;
using testing::write_file;

// Records the events the terminal sends; everything else of the window system is unused.
class EventShell final : public Shell {
 public:
  struct Event {
    std::string name;
    uint64_t generation = 0;
    std::string data;  // terminal-output: the decoded bytes
    std::optional<int> code;  // terminal-closed
  };

  explicit EventShell(std::string data_dir = {}) : data_dir_(std::move(data_dir)) {}

  // Called from a session's reader thread while the test thread may be waiting. A fatal assertion
  // only leaves this function, so a malformed payload is not recorded and the waiting test runs
  // into its time limit.
  void emit(const std::string& event, const std::optional<std::string>& target,
            const std::string& payload_json) override {
    auto v = json::parse(payload_json);
    ASSERT_TRUE(v.ok()) << payload_json;
    EXPECT_FALSE(target.has_value());
    Event e{event, 0, {}, std::nullopt};
    const json::Value& obj = *v;
    e.generation = obj.find("generation")->u;
    if (event == "terminal-output") {
      // Keys in their fixed order.
      EXPECT_EQ(payload_json.rfind("{\"generation\":", 0), 0u) << payload_json;
      e.data = testing::decode_base64(obj.find("data_b64")->str);
    } else {
      const json::Value* code = obj.find("code");
      // The parser keeps signed and unsigned numbers in different fields, so the kind decides
      // which one is read. A null code leaves the optional empty, which is how the tests recognise
      // a session the app closed itself.
      if (!code->is_null()) e.code = static_cast<int>(code->kind == json::Kind::Signed ? code->i : static_cast<int64_t>(code->u));
    }
    // Parsing is done before the lock is taken; only the append needs it, and the notification
    // makes both waiting functions test their condition again.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  // Waits (bounded) for the "terminal-closed" of a generation and answers it.
  std::optional<Event> closed(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Event> found;
    // The condition looks through everything recorded so far, so an event that arrived before the
    // call is found at once. After 20 seconds without one the answer is empty.
    cv_.wait_for(lock, 20s, [&] {
      for (const auto& e : events_)
        if (e.name == "terminal-closed" && e.generation == generation) found = e;
      return found.has_value();
    });
    return found;
  }

  // Waits (bounded) until the output of a generation holds `text`.
  bool output_holds(uint64_t generation, std::string_view text) {
    std::unique_lock<std::mutex> lock(mu_);
    // The search runs over the joined output, because one text may be split over two events, for
    // example "marker-" in one and "42" in the next.
    return cv_.wait_for(lock, 20s, [&] { return output_locked(generation).find(text) != std::string::npos; });
  }

  std::string output(uint64_t generation) {
    std::lock_guard<std::mutex> lock(mu_);
    return output_locked(generation);
  }

  // Answers a copy, so the caller can loop over it without the lock while a reader still appends.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  std::string data_dir() override { return data_dir_; }

  void set_handlers(ShellHandlers) override {}
  void create_window(const WindowSpec&) override {}
  bool window_exists(const std::string&) override { return false; }
  bool window_visible(const std::string&) override { return false; }
  void show_window(const std::string&) override {}
  void hide_window(const std::string&) override {}
  void focus_window(const std::string&) override {}
  void unminimize_window(const std::string&) override {}
  void set_window_title(const std::string&, const std::string&) override {}
  void close_window(const std::string&) override {}
  void set_skip_taskbar(const std::string&, bool) override {}
  void set_app_menu(const MenuSpec&) override {}
  void set_tray_title(const std::string&) override {}
  void set_tray_tooltip(const std::string&) override {}
  void set_tray_menu(const std::vector<TrayItemSpec>&) override {}
  void notify(const std::string&, const std::string&) override {}
  void open_dialog(const std::string&, const std::string&, DialogReply) override {}
  void message_dialog(const std::string&, const std::string&, DialogReply) override {}
  bool open_url(const std::string&) override { return false; }
  bool reveal_file(const std::string&) override { return false; }
  // There is no main loop here, so the work runs at once on the calling thread.
  void run_on_main(std::function<void()> work) override { work(); }
  void restart() override {}
  void exit(int) override {}

 private:
  // The caller must hold mu_. The function does not lock it itself, because a std::mutex must not
  // be locked twice by one thread.
  std::string output_locked(uint64_t generation) const {
    std::string out;
    for (const auto& e : events_)
      if (e.name == "terminal-output" && e.generation == generation) out += e.data;
    return out;
  }

  std::string data_dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The terminal's children inherit this process's environment: point it into a fresh
// folder (private tmux server, fakes first on PATH) for the test's length.
class TerminalTest : public ::testing::Test {
 protected:
  // The state is destroyed while the recording shell and the private environment still exist,
  // since its sessions use both.
  void TearDown() override { state_.reset(); }

  // A session running a shell line as an action; a refusal in German when `german`.
  Result<uint64_t, std::string> open_sh(const std::string& line, uint16_t cols = 80,
                                        uint16_t rows = 24, bool german = false) {
    return state_->replace(german, shell_, {"/bin/sh", {"-c", line}, pty_env(), std::nullopt},
                           TerminalKind::Action, cols, rows);
  }

  // The "=" makes tmux match the session name exactly instead of accepting a prefix.
  bool view_session_exists() { return testing::tmux_has_session(iso_, "=qmr-app-terminal-view"); }

  // A file the shell's redirection made but whose echo never ran (the shell was killed in
  // between) names no process.
  static bool alive(const std::string& pid_file) {
    std::string text = read_file(pid_file);
    char* end = nullptr;
    long pid = std::strtol(text.c_str(), &end, 10);
    // Text without a leading number leaves end at the start. Zero and negative numbers are turned
    // away as well, because kill would take them as process groups.
    if (end == text.c_str() || pid <= 0) return false;
    // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but
    // was not yet reaped still counts as existing, so a false answer also means it was reaped.
    return kill(static_cast<pid_t>(pid), 0) == 0;
  }

  // Waits (bounded) until a file holds a whole line: the shell creates the file before it
  // writes to it.
  static bool appears(const std::string& path) {
    // 400 rounds of 25 ms give the child about 10 seconds.
    for (int i = 0; i < 400; ++i) {
      std::string text = std::filesystem::exists(path) ? read_file(path) : std::string();
      // The closing newline shows that the line is complete, so a half-written pid is never used.
      if (!text.empty() && text.back() == '\n') return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // For processes that are not the app's own children: another process reaps them, so their end
  // may show a little later than the call that killed them.
  static bool gone(const std::string& pid_file) {
    for (int i = 0; i < 400; ++i) {
      if (!alive(pid_file)) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Makes `name` a project of the projects folder: only those are shown.
  void list_project(const std::string& name) { testing::make_dirs(iso_.path("projects/" + name)); }

  // The order of these fields matters: the environment and the paths are built from iso_, and
  // fields are destroyed in reverse, so iso_ goes last.
  Isolated iso_;
  testing::AppliedEnv env_{iso_.env()};
  std::optional<std::string> projects_ = iso_.path("projects");
  EventShell shell_{iso_.home() + "/.local/share/dev.quillmere.app"};
  std::unique_ptr<TerminalState> state_ = std::make_unique<TerminalState>(system_runner());
};

TEST(TerminalBase64, StandardAlphabetPadded) {
  // The one-byte case "f" is 01100110: its first six bits are 25, "Z", and the other two, filled
  // up with zeros, are 32, "g", followed by two "=". The last case needs the sv suffix because it
  // holds a zero byte, where a plain literal would be cut off.
  struct Case {
    std::string_view in, out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"\xff\xfe\x00\x3e"sv, "//4APg=="}};
  for (const auto& c : cases) EXPECT_EQ(base64(std::string(c.in.data(), c.in.size())), c.out);
  // Every byte value once, to catch sign mistakes above 127. 256 bytes leave one over after groups
  // of three, so padding is covered too.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(testing::decode_base64(base64(all)), all);
}

TEST(TerminalLabels, NameRulesOrTheToolsSuffixedLabels) {
  struct Case {
    std::string_view label;
    bool ok;
  } cases[] = {
      {"DEV", true},        {"DEV\u00B71", true},   {"REV\u00B7a_b-c", true},
      {"---", true},        {"dev.1", true},        {"", false},
      {"a b", false},       {"DEV\u00B7", false},   {"\u00B71", false},
      {"DEV\u00B7-x", false}, {"DEV\u00B71\u00B72", false}, {"DEV\u00B7a:b", false},
      {".DEV\u00B71", false}, {"DEV:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!check_window_label(false, c.label).has_value(), c.ok) << c.label;
  EXPECT_EQ(check_window_label(false, "a b").value(),
            "window label contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'");
}

TEST_F(TerminalTest, OutputInOrderThenClosedWithTheExitCode) {
  // 20000 bytes of numbered lines, then exit 3.
  auto gen = open_sh("i=0; while [ $i -lt 2000 ]; do printf '%08d\\n' $i; i=$((i+1)); done; exit 3");
  ASSERT_TRUE(gen.ok()) << gen.error();
  EXPECT_EQ(*gen, 1u);
  auto closed = shell_.closed(1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 3);

  std::string want;
  for (int i = 0; i < 2000; ++i) {
    char line[16];
    // The child prints a bare newline, and the pseudo-terminal's output processing turns it into
    // "\r\n". Each line is thus 10 bytes, which with the terminator fits into 16.
    std::snprintf(line, sizeof line, "%08d\r\n", i);
    want += line;
  }
  // Comparing the whole text shows that nothing is lost, doubled or reordered across the events.
  EXPECT_EQ(shell_.output(1), want);
  int outputs = 0;
  bool closed_last = false;
  for (const auto& e : shell_.events()) {
    if (e.name == "terminal-output") {
      ++outputs;
      EXPECT_LE(e.data.size(), 8192u);
      EXPECT_FALSE(closed_last) << "output after terminal-closed";
    } else {
      closed_last = true;
    }
  }
  // Two events of at most 8192 bytes hold 16384, less than the 20000 expected, so at least three
  // are needed.
  EXPECT_GE(outputs, 3);
  // The ended session left the slot: calls for it do nothing.
  EXPECT_TRUE(state_->write(false, 1, "x").ok());
  // A child that ends by itself does not move the counter; opening and detaching do.
  EXPECT_EQ(state_->generation(), 1u);
}

TEST_F(TerminalTest, GenerationsCountOpensAndDetachesOnly) {
  // The program is not on the search path, so the open fails and uses up no generation number.
  auto missing = state_->replace(false, shell_, {"no-such-program-here", {}, pty_env(), std::nullopt},
                                 TerminalKind::Action, 80, 24);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(state_->generation(), 0u);

  // exec keeps the shell's process id, so the number written by $$ is that of the sleep that
  // follows.
  auto first = open_sh("echo $$ > " + iso_.path("first.pid") + "; exec sleep 60");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, 1u);
  ASSERT_TRUE(appears(iso_.path("first.pid")));

  // Stale generations change nothing.
  EXPECT_TRUE(state_->write(false, 0, "x").ok());
  EXPECT_TRUE(state_->resize(false, 2, 10, 10).ok());
  // Generation 2 does not exist yet; a number ahead of the current one is ignored just like an old
  // one.
  EXPECT_TRUE(state_->detach(false, 2).ok());
  EXPECT_EQ(state_->generation(), 1u);
  EXPECT_TRUE(alive(iso_.path("first.pid")));

  ASSERT_TRUE(state_->detach(false, 1).ok());
  EXPECT_EQ(state_->generation(), 2u);
  // Checked without waiting: when detach returns, the child has been both killed and reaped.
  EXPECT_FALSE(alive(iso_.path("first.pid")));
  auto closed = shell_.closed(1);
  ASSERT_TRUE(closed);
  // A session closed by the app reports no exit code, unlike one whose child ended by itself.
  EXPECT_EQ(closed->code, std::nullopt);

  auto next = open_sh("exit 0");
  ASSERT_TRUE(next.ok());
  // The first open took 1 and its detach took 2, so this session gets 3.
  EXPECT_EQ(*next, 3u);
}

TEST_F(TerminalTest, ReplacingEndsTheOldChildrenAndItsReaderReportsNoCode) {
  // The first session's child leaves a grandchild in its process group.
  auto first = open_sh("sleep 60 & echo $! > " + iso_.path("grandchild.pid") + "; exec sleep 60");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(appears(iso_.path("grandchild.pid")));

  // The child blocks in read until the test writes, so it is certainly still running while the
  // first session's end is checked.
  auto second = open_sh("read line; echo \"got:$line\"; exit 4");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 2u);
  EXPECT_TRUE(gone(iso_.path("grandchild.pid")));
  auto old = shell_.closed(1);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->code, std::nullopt);

  // The new session is untouched by the old one's end, and takes input.
  ASSERT_TRUE(state_->write(false, 2, "hello\r").ok());
  auto closed = shell_.closed(2);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 4);
  // The terminal also echoes the typed "hello", so the "got:" prefix is needed to prove that the
  // child itself received the line.
  EXPECT_NE(shell_.output(2).find("got:hello"), std::string::npos);
}

TEST_F(TerminalTest, ResizeReachesTheChild) {
  // The read holds the child back until the new size is set; without it stty could print the
  // starting size.
  auto gen = open_sh("read x; stty size", 80, 24);
  ASSERT_TRUE(gen.ok());
  ASSERT_TRUE(state_->resize(false, *gen, 100, 30).ok());
  ASSERT_TRUE(state_->write(false, *gen, "\r").ok());
  ASSERT_TRUE(shell_.closed(*gen));
  // stty prints rows before columns, so 100 columns and 30 rows appear as "30 100".
  EXPECT_NE(shell_.output(*gen).find("30 100"), std::string::npos) << shell_.output(*gen);
}

TEST_F(TerminalTest, ChildrenNeverSeeTheOuterTmux) {
  // Set in the test process itself, whose environment the child inherits, so that pty_env has
  // something to remove.
  setenv("TMUX", "/tmp/outer,1,0", 1);
  setenv("TMUX_PANE", "%3", 1);
  // ${TMUX-unset} gives "unset" only when the variable does not exist; one that was merely emptied
  // would show as nothing between the bars.
  auto gen = open_sh("echo \"[$TERM|${TMUX-unset}|${TMUX_PANE-unset}]\"");
  ASSERT_TRUE(gen.ok());
  ASSERT_TRUE(shell_.closed(*gen));
  EXPECT_NE(shell_.output(*gen).find("[xterm-256color|unset|unset]"), std::string::npos)
      << shell_.output(*gen);
}

TEST_F(TerminalTest, PoisonedStateRejectsEveryCallInTheCallersLanguage) {
  // With the project listed, terminal_attach gets past its folder check and the refusal comes from
  // the poisoned lock. No tmux session is needed for it.
  list_project("proj");
  auto gen = open_sh("exec sleep 60");
  ASSERT_TRUE(gen.ok());
  state_->poison();
  for (bool german : {false, true}) {
    std::string want = german ? "Der Zustand des Terminals ist beschädigt" : "terminal state poisoned";
    EXPECT_EQ(state_->write(german, *gen, "x").error(), want);
    EXPECT_EQ(state_->resize(german, *gen, 1, 1).error(), want);
    EXPECT_EQ(state_->detach(german, *gen).error(), want);
    EXPECT_EQ(open_sh("true", 80, 24, german).error(), want);
    EXPECT_EQ(terminal_attach(german, *state_, shell_, projects_, "proj", "DEV", 80, 24).error(), want);
  }
  // The counter can still be read from a poisoned state, and the refused calls have not moved it.
  EXPECT_EQ(state_->generation(), 1u);
}

TEST_F(TerminalTest, ASessionWhoseReaderCannotStartIsEndedAndRejected) {
  state_->fail_next_reader_start();
  auto gen = open_sh("echo $$ > " + iso_.path("child.pid") + "; exec sleep 60");
  ASSERT_FALSE(gen.ok());
  EXPECT_EQ(gen.error().rfind("could not start the terminal's reader: ", 0), 0u) << gen.error();
  EXPECT_EQ(state_->generation(), 0u);
  // The child may be killed before it gets to write its id, so a missing file is as good as a dead
  // process.
  if (std::filesystem::exists(iso_.path("child.pid"))) {
    EXPECT_FALSE(alive(iso_.path("child.pid")));
  }
  auto next = open_sh("exit 0");
  ASSERT_TRUE(next.ok());
  // The failed open gave back its number: the next session is 1, not 2.
  EXPECT_EQ(*next, 1u);
}

TEST_F(TerminalTest, AttachViewsASuffixedMemberAndDetachRemovesTheViewSession) {
  // The project my.app has the session qmr-my_app, since tmux does not keep dots in session names.
  // The window DEV is there as well because it is a prefix of the wanted label, so a loose match
  // could pick the wrong one.
  ASSERT_TRUE(testing::start_tmux_session(iso_, "qmr-my_app", {"DEV", "DEV\u00B71"}));
  list_project("my.app");
  // The pane's shell works out the sum, so "marker-42" can only come from the command having run;
  // the typed line itself holds "$((6*7))".
  ASSERT_EQ(iso_.run({"tmux", "send-keys", "-t", "=qmr-my_app:=DEV\u00B71", "echo marker-$((6*7))",
                      "Enter"})
                .code,
            0);
  auto gen = terminal_attach(false, *state_, shell_, projects_, "my.app", "DEV\u00B71", 80, 24);
  ASSERT_TRUE(gen.ok()) << gen.error();
  EXPECT_TRUE(view_session_exists());
  EXPECT_TRUE(shell_.output_holds(*gen, "marker-42"));
  auto current = iso_.run({"tmux", "display-message", "-p", "-t", "=qmr-app-terminal-view:",
                           "#{window_name}"});
  EXPECT_EQ(current.out, "DEV\u00B71\n");

  // Typed input reaches the member's pane.
  ASSERT_TRUE(state_->write(false, *gen, "echo typed-$((2+3))\r").ok());
  EXPECT_TRUE(shell_.output_holds(*gen, "typed-5"));

  ASSERT_TRUE(state_->detach(false, *gen).ok());
  // The view session is already gone when detach returns, so no wait is needed.
  EXPECT_FALSE(view_session_exists());
  auto closed = shell_.closed(*gen);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, std::nullopt);
  // The member's own session is never touched.
  EXPECT_TRUE(testing::tmux_has_session(iso_, "=qmr-my_app"));
}

TEST_F(TerminalTest, AttachFailuresLeaveNothingBehind) {
  // No tmux server at all, then a server without the project, then no such window.
  for (const char* name : {"nope", "other.x", "proj"}) list_project(name);
  // This call must come before the test starts a tmux server, as it also shows that a lookup does
  // not start one. The folder is listed, so the refusal comes from the missing session.
  auto none = terminal_attach(false, *state_, shell_, projects_, "nope", "DEV", 80, 24);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("no running session for nope (", 0), 0u) << none.error();
  // Asking started no tmux server.
  EXPECT_FALSE(std::filesystem::exists(iso_.path("tmux") + "/tmux-" + std::to_string(getuid()) +
                                       "/default"));

  ASSERT_TRUE(testing::start_tmux_session(iso_, "qmr-proj", {"DEV"}));
  auto other = terminal_attach(true, *state_, shell_, projects_, "other.x", "DEV", 80, 24);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().rfind("Keine laufende Sitzung für other.x (", 0), 0u) << other.error();

  auto window = terminal_attach(false, *state_, shell_, projects_, "proj", "REV", 80, 24);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().rfind("no window 'REV' in proj (", 0), 0u) << window.error();
  EXPECT_FALSE(view_session_exists());
  // None of the three failed attaches used up a generation.
  EXPECT_EQ(state_->generation(), 0u);

  // Name checks come before any tmux run.
  EXPECT_EQ(terminal_attach(false, *state_, shell_, projects_, "", "DEV", 80, 24).error(), "repository must not be empty");
  EXPECT_EQ(terminal_attach(false, *state_, shell_, projects_, "proj", "DEV 1", 80, 24).error(),
            "window label contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'");
}

TEST_F(TerminalTest, AttachReplacesLeftoversAndEarlierSessions) {
  ASSERT_TRUE(testing::start_tmux_session(iso_, "qmr-proj", {"DEV", "REV"}));
  list_project("proj");
  // A view session an earlier run left, grouped with nothing of this project.
  ASSERT_EQ(iso_.run({"tmux", "new-session", "-d", "-s", "qmr-app-terminal-view", "-n", "stale"}).code, 0);

  auto action = open_sh("echo $$ > " + iso_.path("action.pid") + "; exec sleep 60");
  ASSERT_TRUE(action.ok());
  ASSERT_TRUE(appears(iso_.path("action.pid")));

  auto view = terminal_attach(false, *state_, shell_, projects_, "proj", "DEV", 80, 24);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(*view, 2u);
  // The action's child was ended before the view opened, so it is dead by the time the attach
  // returns.
  EXPECT_FALSE(alive(iso_.path("action.pid")));
  auto windows = iso_.run({"tmux", "list-windows", "-t", "=qmr-app-terminal-view", "-F", "#{window_name}"});
  // A grouped session shares its windows with the project's session. Both project windows are
  // listed and "stale" is not, so the leftover session was replaced rather than reused.
  EXPECT_EQ(windows.out, "DEV\nREV\n");

  auto second = terminal_attach(false, *state_, shell_, projects_, "proj", "REV", 80, 24);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, 3u);
  auto old = shell_.closed(*view);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->code, std::nullopt);
  // Both views use the same session name. The first view's reader has finished by now, and its
  // ending must not have taken the second view's session with it.
  EXPECT_TRUE(view_session_exists());

  // The app's end closes the session and the view session with it.
  state_->close_all();
  EXPECT_FALSE(view_session_exists());
  EXPECT_TRUE(shell_.closed(*second));
}

TEST_F(TerminalTest, TheMemberWindowClosingEndsTheView) {
  ASSERT_TRUE(testing::start_tmux_session(iso_, "qmr-proj", {"DEV"}));
  list_project("proj");
  auto gen = terminal_attach(false, *state_, shell_, projects_, "proj", "DEV", 80, 24);
  ASSERT_TRUE(gen.ok()) << gen.error();
  // The group's last window gone: the client in the terminal ends by itself.
  ASSERT_EQ(iso_.run({"tmux", "kill-window", "-t", "=qmr-proj:=DEV"}).code, 0);
  auto closed = shell_.closed(*gen);
  ASSERT_TRUE(closed);
  // The client ended by itself, so there is a code; its value is left open because it is tmux's
  // own choice.
  EXPECT_TRUE(closed->code.has_value());
  EXPECT_FALSE(view_session_exists());
  EXPECT_TRUE(state_->write(false, *gen, "x").ok());
}

TEST_F(TerminalTest, DeveloperToolsInstallGitThroughSudoInTheTerminal) {
  // A fake apt-get lets the action find one on any machine, while the fake sudo only writes down
  // its arguments, one per line, and installs nothing.
  write_file(iso_.fake_bin() + "/apt-get", "#!/bin/sh\nexit 0\n", 0755);
  write_file(iso_.fake_bin() + "/sudo",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/sudo.args\"\necho fake-sudo\nexit 7\n", 0755);
  auto gen = run_action(false, *state_, shell_, process_env(), ReadyAction::InstallDeveloperTools, 80, 24);
  ASSERT_TRUE(gen.ok()) << gen.error();
  EXPECT_NE(*gen, 0u);
  auto closed = shell_.closed(*gen);
  ASSERT_TRUE(closed);
  // The fake's own exit status 7 comes through as the session's code.
  EXPECT_EQ(closed->code, 7);
  EXPECT_EQ(read_file(iso_.home() + "/sudo.args"), "apt-get\ninstall\n-y\ngit\n");
}

TEST_F(TerminalTest, TheInstallerRunsOnlyWhenDownloadedAndLeavesNoFile) {
  struct Case {
    int status;
    std::optional<int> code;
    bool ran;
  } cases[] = {
      {200, 5, true},
      {404, 22, false},  // curl's code for an HTTP failure; nothing is run
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so exactly one request can be expected below. The served
    // script exits with 5, which sets a run of the installer apart from curl's 22.
    testing::LocalHttpServer server({c.status, "", "echo installer-ran-in-$(basename \"$PWD\")\nexit 5\n"});
    auto gen = run_action(false, *state_, shell_, process_env(), ReadyAction::InstallClaude, 80, 24,
                          server.base_url() + "/install.sh");
    ASSERT_TRUE(gen.ok()) << gen.error();
    auto closed = shell_.closed(*gen);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, c.code) << shell_.output(*gen);
    EXPECT_EQ(shell_.output(*gen).find("installer-ran") != std::string::npos, c.ran)
        << shell_.output(*gen);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /install.sh HTTP/1.1\r\n", 0), 0u);
    // The private download folder went with the session.
    EXPECT_TRUE(std::filesystem::is_empty(iso_.path("tmp")));
  }

  // Killed mid-way by a detach: the folder goes too.
  testing::LocalHttpServer slow({200, "", "sleep 60\n"});
  auto gen = run_action(false, *state_, shell_, process_env(), ReadyAction::InstallClaude, 80, 24,
                        slow.base_url() + "/install.sh");
  ASSERT_TRUE(gen.ok());
  // The folder exists as soon as run_action returns, whether or not the download has finished; the
  // served script then sleeps, which keeps the session open until the detach.
  EXPECT_FALSE(std::filesystem::is_empty(iso_.path("tmp")));
  ASSERT_TRUE(state_->detach(false, *gen).ok());
  EXPECT_TRUE(std::filesystem::is_empty(iso_.path("tmp")));
}

TEST_F(TerminalTest, SignInRunsInItsFolderAndAgain) {
  write_file(iso_.fake_bin() + "/claude", "#!/bin/sh\necho \"in:$(pwd)\"\nexit 0\n", 0755);
  std::string folder = iso_.home() + "/.local/share/dev.quillmere.app/sign-in";
  // The second round finds the folder already there, which must not count as a failure to create
  // it.
  for (int round = 0; round < 2; ++round) {
    auto gen = run_action(false, *state_, shell_, process_env(), ReadyAction::SignInClaude, 80, 24);
    ASSERT_TRUE(gen.ok()) << gen.error();
    auto closed = shell_.closed(*gen);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 0);
    EXPECT_NE(shell_.output(*gen).find("in:" + folder), std::string::npos) << shell_.output(*gen);
  }

  // An empty data folder stands for a user without a home folder.
  EventShell homeless;
  EXPECT_EQ(run_action(false, *state_, homeless, process_env(), ReadyAction::SignInClaude, 80, 24).error(),
            "no folder for the app's data: no home folder");
  // A file where the folder should be.
  EventShell blocked(iso_.path("file"));
  // With a regular file as its parent, the folder cannot be created even by a user with full
  // rights.
  write_file(iso_.path("file"), "");
  auto refused = run_action(false, *state_, blocked, process_env(), ReadyAction::SignInClaude, 80, 24);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("could not create " + iso_.path("file") + "/sign-in: ", 0), 0u)
      << refused.error();
}

TEST_F(TerminalTest, OpenInTerminalStartsTheEmulatorWithoutWaiting) {
  // The fake records its arguments, then waits for the test to let it go: were the call
  // waiting for it, the release would come only after the fake gave up.
  write_file(iso_.fake_bin() + "/x-terminal-emulator",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > \"$HOME/xterm.args.tmp\"\n"
             "mv \"$HOME/xterm.args.tmp\" \"$HOME/xterm.args\"\n"
             "i=0; while [ ! -e \"$HOME/release\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
             "[ -e \"$HOME/release\" ] && echo released > \"$HOME/xterm.end\" || echo timeout > \"$HOME/xterm.end\"\n",
             0755);
  // The fake tmux knows one window of the project's session, by its id.
  write_file(iso_.fake_bin() + "/tmux",
             "#!/bin/sh\nfor w; do [ \"$w\" = list-windows ] && printf '@7 DEV\\302\\2671\\n'; done\nexit 0\n", 0755);
  list_project("my.app");
  // The fake tmux prints the bytes \302\267, the middle dot in UTF-8. printf reads at most three
  // octal digits, so the 1 after them stays a character of its own and the name equals the label
  // asked for.
  auto opened = open_in_terminal(false, process_env(), system_runner(), "my.app", "DEV\u00B71");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The fake looks for this file 200 times, 0.05 seconds apart, so it has about 10 seconds before
  // it records "timeout".
  write_file(iso_.home() + "/release", "");
  ASSERT_TRUE(appears(iso_.home() + "/xterm.end"));
  EXPECT_EQ(read_file(iso_.home() + "/xterm.end"), "released\n");
  // The window is addressed by the id from the listing, @7, rather than by its name, and tmux is
  // given by its full path. The arguments were written before xterm.end, so they are complete
  // here.
  EXPECT_EQ(read_file(iso_.home() + "/xterm.args"),
            "-e\n" + iso_.fake_bin() + "/tmux\nattach\n-t\n=qmr-my_app:@7\n");
}

TEST_F(TerminalTest, OpenInTerminalRefusals) {
  write_file(iso_.fake_bin() + "/tmux",
             "#!/bin/sh\nfor w; do [ \"$w\" = list-windows ] && echo '@1 DEV'; done\nexit 0\n", 0755);
  // The project and the fake's window DEV both exist, so the last call below gets as far as
  // starting the emulator.
  list_project("proj");
  // "-" is not a listed project, yet the answer is about the label: labels are checked before the
  // projects folder is consulted.
  EXPECT_EQ(open_in_terminal(false, process_env(), system_runner(), "-", "a b").error(),
            "window label contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'");
  EXPECT_EQ(open_in_terminal(false, process_env(), system_runner(), ".x", "DEV").error(), "repository must not start with a dot: \".x\"");
  // Only the fakes remain on the search path and none is a terminal emulator. The fake tmux still
  // works, as it names /bin/sh in full and uses shell builtins alone.
  setenv("PATH", iso_.fake_bin().c_str(), 1);
  EXPECT_EQ(open_in_terminal(false, process_env(), system_runner(), "proj", "DEV").error(),
            "could not run x-terminal-emulator: No such file or directory");
}

}  // namespace
}  // namespace qmr::app
