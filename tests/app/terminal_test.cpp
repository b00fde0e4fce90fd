// The app's terminal through app-probe, against a private tmux server: a member's live
// view, the readiness actions and opening a member in a terminal window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/isolated.h"
#include "tests/support/live_process.h"
#include "tests/support/tmux_session.h"
#include "tests/support/local_http.h"

namespace qmr::testing {
namespace {

using namespace std::chrono_literals;

// One terminal event as the tests read it. `data` is filled for terminal-output, already decoded
// from base64, and `code` for other terminal events, in JSON spelling, so that an exit code and
// null can be compared as plain text.
struct Event {
  std::string name;
  uint64_t generation = 0;
  std::string data;
  std::string code;  // terminal-closed: the code as written ("null", "7")
  std::size_t line = 0;  // index among all lines
};

// Filters on the exact start of the line, so answers and other events are passed over without
// being parsed. A line that starts right but is not valid JSON is skipped as well.
std::vector<Event> terminal_events(const std::vector<std::string>& lines) {
  std::vector<Event> events;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(R"({"event":"terminal-)", 0) != 0) continue;
    auto v = json::parse(lines[i]);
    if (!v) continue;
    const json::Value* payload = v->find("payload");
    // The index counts all lines, not just terminal events, so that an event's place can be
    // compared with an answer's.
    Event e{v->find("event")->str, payload->find("generation")->u, {}, {}, i};
    // Terminal events are not tied to a project, so the target must be null. This is checked again
    // on each scan of the lines.
    EXPECT_TRUE(v->find("target")->is_null()) << lines[i];
    if (e.name == "terminal-output")
      e.data = decode_base64(payload->find("data_b64")->str);
    else
      e.code = json::write(*payload->find("code"));
    events.push_back(std::move(e));
  }
  return events;
}

// Joins the chunks in order of arrival. A text the terminal printed in one go may be split over
// two events, so tests search the joined output and not single events.
std::string output_of(const std::vector<std::string>& lines, uint64_t generation) {
  std::string out;
  for (const auto& e : terminal_events(lines))
    if (e.name == "terminal-output" && e.generation == generation) out += e.data;
  return out;
}

// Gives the first close of the generation, or nullopt while none has been seen.
std::optional<Event> closed_of(const std::vector<std::string>& lines, uint64_t generation) {
  for (const auto& e : terminal_events(lines))
    if (e.name == "terminal-closed" && e.generation == generation) return e;
  return std::nullopt;
}

// Holds the private environment and one long-running probe. The probe is not started in SetUp
// because tests first put fake tools, tmux sessions and project folders in place; call() and the
// waiting helpers need start() to have run. Tests that use run_probe() instead leave probe_ empty.
class ProbeTerminal : public ::testing::Test {
 protected:
  // Starts the probe; its calls are answered in order.
  void start(const EnvChanges& extra = {}) {
    EnvChanges env = iso_.env();
    env.insert(env.end(), extra.begin(), extra.end());
    probe_ = std::make_unique<LiveProcess>(std::vector<std::string>{QMR_APP_PROBE}, env);
  }

  // Sends one call and answers its answer line.
  std::string call(std::string_view cmd, std::string_view args) {
    // Answers carry no id, so they are matched by position. After two calls answers_seen_ is 2,
    // and the third line that is not an event belongs to this call.
    std::size_t before = answers_seen_;
    probe_->send(probe_call(cmd, args));
    std::string answer;
    // The predicate sees the whole list of lines each time, so it counts from the start on each
    // check instead of keeping a position.
    bool got = probe_->wait_for([&](const std::vector<std::string>& lines) {
      std::size_t n = 0;
      for (const auto& l : lines) {
        // Events can arrive between two answers and must not shift the count.
        if (l.rfind(R"({"event":)", 0) == 0) continue;
        if (n++ == before) {
          answer = l;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(got) << "no answer to " << cmd;
    // Counted even when the wait failed, so a late answer is not taken for the answer to the next
    // call.
    ++answers_seen_;
    return answer;
  }

  // Joins the generation's output anew on each check, so a text that is complete only after a
  // later chunk is still found.
  bool output_holds(uint64_t generation, std::string_view text) {
    return probe_->wait_for([&](const std::vector<std::string>& lines) {
      return output_of(lines, generation).find(text) != std::string::npos;
    });
  }

  // Empty when no close came in time, so callers assert the result before they read the code.
  std::optional<Event> wait_closed(uint64_t generation) {
    std::optional<Event> found;
    probe_->wait_for([&](const std::vector<std::string>& lines) {
      found = closed_of(lines, generation);
      return found.has_value();
    });
    return found;
  }

  // The leading "=" makes tmux match the whole session name. Without it a session whose name
  // merely begins this way would count too.
  bool view_session_exists() { return tmux_has_session(iso_, "=qmr-app-terminal-view"); }

  // Makes `name` a project of the projects folder: only those are shown.
  void list_project(const std::string& name) { make_dirs(iso_.path("projects/" + name)); }

  // The size of the terminal view's tmux client, as "COLSxROWS", once it is `want`.
  std::string client_size(std::string_view want) {
    // tmux prints one line for each client, so comparing the whole output with a single size also
    // shows that exactly one client is attached.
    auto size = [&] {
      return iso_.run({"tmux", "list-clients", "-t", "=qmr-app-terminal-view", "-F",
                       "#{client_width}x#{client_height}"})
          .out;
    };
    std::string now = size();
    // Sleeps for at most 200 times 25 ms, 5 seconds. The last size read is returned either way,
    // with its newline, so a failed comparison shows what tmux really had.
    for (int i = 0; i < 200 && now != std::string(want) + "\n"; ++i) {
      std::this_thread::sleep_for(25ms);
      now = size();
    }
    return now;
  }

  std::string capture(const std::string& target) {
    return iso_.run({"tmux", "capture-pane", "-p", "-t", target}).out;
  }

  // Waits (bounded) until the pane shows the text.
  bool pane_holds(const std::string& target, std::string_view text) {
    // Up to 400 rounds of 25 ms, 10 seconds of sleeping besides the time the tmux calls take.
    for (int i = 0; i < 400; ++i) {
      if (capture(target).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Declared before probe_, so it is destroyed after it: the probe is gone before its environment
  // is.
  Isolated iso_;
  std::unique_ptr<LiveProcess> probe_;
  // The number of answers call() has accounted for, and so the index of the next one.
  std::size_t answers_seen_ = 0;
};

TEST_F(ProbeTerminal, MemberViewFromAttachToTheEndOfInput) {
  // The session is named my_app while the project is my.app: tmux does not keep a dot in a session
  // name, as the dot separates window and pane in a target.
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-my_app", {"DEV", "DEV\u00B71"}));
  // The second "=" asks for the exact window name, which matters because DEV is also the beginning
  // of the other window's name.
  const std::string member = "=qmr-my_app:=DEV\u00B71";
  // The shell has to do the sum. The typed command itself shows "shown-$((6*7))", so "shown-42"
  // can only come from running it.
  ASSERT_EQ(iso_.run({"tmux", "send-keys", "-t", member, "echo shown-$((6*7))", "Enter"}).code, 0);
  ASSERT_TRUE(pane_holds(member, "shown-42"));
  list_project("my.app");
  start();

  // A suffixed member's label, as the tool names its window.
  EXPECT_EQ(call("terminal_attach",
                 R"({"repo":"my.app","windowLabel":"DEV·1","cols":80,"rows":24})"),
            ok_line("1"));
  // This text was printed before the attach, so the view must bring what is already on the
  // member's screen and not just later output.
  ASSERT_TRUE(output_holds(1, "shown-42"));
  EXPECT_TRUE(view_session_exists());
  {
    // Every event of the session comes after the answer.
    auto lines = probe_->lines();
    // The attach is the only call so far, so the first ok line is its answer.
    std::size_t answer = 0;
    while (lines[answer].rfind(R"({"ok":)", 0) != 0) ++answer;
    for (const auto& e : terminal_events(lines)) EXPECT_GT(e.line, answer);
  }

  // The JSON escape \r reaches the terminal as a carriage return, which is the Enter key. The
  // result is looked for in the member's own pane, not in the view.
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"echo typed-$((2+3))\r"})"),
            ok_line("null"));
  EXPECT_TRUE(pane_holds(member, "typed-5"));

  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":100,"rows":30})"), ok_line("null"));
  auto size = [&] {
    return iso_.run({"tmux", "list-clients", "-t", "=qmr-app-terminal-view", "-F",
                     "#{client_width}x#{client_height}"})
        .out;
  };
  // The answer to the resize does not wait for tmux to report the new size, so the size is polled
  // for up to 5 seconds.
  for (int i = 0; i < 200 && size() != "100x30\n"; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(size(), "100x30\n");

  // A second attach ends the first generation; the first one's calls are stale.
  EXPECT_EQ(call("terminal_attach", R"({"repo":"my.app","windowLabel":"DEV","cols":80,"rows":24})"),
            ok_line("2"));
  auto first = wait_closed(1);
  ASSERT_TRUE(first);
  // Null, since the generation was replaced and did not end with a process's exit code.
  EXPECT_EQ(first->code, "null");
  // Stale calls are answered like valid ones, so their answers prove nothing. The checks below
  // show that they had no effect.
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"echo stale-$((1+1))\r"})"),
            ok_line("null"));
  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":10,"rows":10})"), ok_line("null"));
  EXPECT_EQ(call("terminal_detach", R"({"generation":1})"), ok_line("null"));
  // The stale detach must not take down the view that now serves generation 2.
  EXPECT_TRUE(view_session_exists());
  // Nothing signals that a write was dropped, so a wrongly delivered one gets time to run before
  // both windows, the earlier and the current, are searched.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture(member).find("stale-2"), std::string::npos);
  EXPECT_EQ(capture("=qmr-my_app:=DEV").find("stale-2"), std::string::npos);

  // Detach: the view session is gone, the member's session stays.
  EXPECT_EQ(call("terminal_detach", R"({"generation":2})"), ok_line("null"));
  // Checked without polling: the view session must already be gone when the detach is answered.
  EXPECT_FALSE(view_session_exists());
  auto second = wait_closed(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, "null");
  EXPECT_TRUE(tmux_has_session(iso_, "=qmr-my_app"));

  // After generation 2 was detached the next session is 4; the end of input closes it.
  EXPECT_EQ(call("terminal_attach", R"({"repo":"my.app","windowLabel":"DEV","cols":80,"rows":24})"),
            ok_line("4"));
  EXPECT_TRUE(view_session_exists());
  EXPECT_EQ(probe_->finish(), 0);
  EXPECT_FALSE(view_session_exists());
  EXPECT_TRUE(closed_of(probe_->lines(), 4));
}

// The first two attaches get past the project check because both folders are listed; "nope" then
// lacks a session and "proj" lacks the window REV. The last three calls fail while their arguments
// are read: 70000 columns is beyond 65535, a generation cannot be negative, and "update" is not a
// known action.
TEST_F(ProbeTerminal, AttachRefusalsAndArgumentErrors) {
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-proj", {"DEV"}));
  list_project("nope");
  list_project("proj");
  auto run = run_probe(
      iso_, {
                probe_call("terminal_attach", R"({"repo":"nope","windowLabel":"DEV","cols":80,"rows":24})"),
                probe_call("terminal_attach", R"({"repo":"proj","windowLabel":"REV","cols":80,"rows":24})"),
                probe_call("terminal_attach", R"({"repo":"","windowLabel":"DEV","cols":80,"rows":24})"),
                probe_call("terminal_attach", R"({"repo":"proj","windowLabel":"DEV","cols":70000,"rows":24})"),
                probe_call("terminal_write", R"({"generation":-1,"data":"x"})"),
                probe_call("run_action", R"({"action":"update","cols":80,"rows":24})"),
            });
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.answers.size(), 6u);
  // Compared up to the opening parenthesis, so the detail that follows it is left open.
  EXPECT_EQ(run.answers[0].rfind(R"({"err":"no running session for nope ()", 0), 0u) << run.answers[0];
  EXPECT_EQ(run.answers[1].rfind(R"({"err":"no window 'REV' in proj ()", 0), 0u) << run.answers[1];
  EXPECT_EQ(run.answers[2], err_line("repository must not be empty"));
  for (std::size_t i : {3u, 4u, 5u})
    EXPECT_EQ(run.answers[i].rfind(R"({"err":"invalid args `)", 0), 0u) << run.answers[i];
  EXPECT_FALSE(view_session_exists());
  EXPECT_TRUE(run.events.empty());
}

TEST_F(ProbeTerminal, ActionsEndWithTheirExitCodes) {
  write_file(iso_.fake_bin() + "/apt-get", "#!/bin/sh\nexit 0\n", 0755);
  // This sudo notes its arguments one per line and exits with 7 without running them, so no
  // package is installed.
  write_file(iso_.fake_bin() + "/sudo",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/sudo.args\"\nexit 7\n", 0755);
  write_file(iso_.fake_bin() + "/claude", "#!/bin/sh\necho \"signing in at $(pwd)\"\nexit 3\n", 0755);
  // The served script computes 42 itself, so "installer-says-42" shows that it was run and not
  // just displayed. Its exit code 5 differs from the 7 and 3 of the other two tools, which ties
  // each close to its own action.
  LocalHttpServer server({200, "", "echo installer-says-$((40+2))\nexit 5\n"});
  start({{"QMR_APP_INSTALLER_URL", server.base_url() + "/install.sh"}});

  EXPECT_EQ(call("run_action", R"({"action":"install-developer-tools","cols":80,"rows":24})"),
            ok_line("1"));
  auto tools = wait_closed(1);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->code, "7");
  EXPECT_EQ(read_file(iso_.home() + "/sudo.args"), "apt-get\ninstall\n-y\ngit\n");

  EXPECT_EQ(call("run_action", R"({"action":"sign-in-claude","cols":80,"rows":24})"), ok_line("2"));
  auto sign_in = wait_closed(2);
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(sign_in->code, "3");
  // The fake prints its working directory, which shows that sign-in runs in the app's own folder
  // and not in a project.
  EXPECT_NE(output_of(probe_->lines(), 2)
                .find("signing in at " + iso_.home() + "/.local/share/dev.quillmere.app/sign-in"),
            std::string::npos);

  EXPECT_EQ(call("run_action", R"({"action":"install-claude","cols":80,"rows":24})"), ok_line("3"));
  auto installer = wait_closed(3);
  ASSERT_TRUE(installer);
  EXPECT_EQ(installer->code, "5");
  EXPECT_NE(output_of(probe_->lines(), 3).find("installer-says-42"), std::string::npos);
  // One request means that the installer was fetched once, and the empty tmp folder that nothing
  // is left of it after the close.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(iso_.path("tmp")));
  EXPECT_EQ(probe_->finish(), 0);
}

TEST_F(ProbeTerminal, OpenInTerminalHandsTheMemberToTheDesktopsTerminal) {
  // The arguments are written to a temporary name and then renamed, so the wait below cannot find
  // a half-written file.
  write_file(iso_.fake_bin() + "/x-terminal-emulator",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/xterm.tmp\"\nmv \"$HOME/xterm.tmp\" \"$HOME/xterm.args\"\n",
             0755);
  // The fake tmux knows the member's window by its id.
  write_file(iso_.fake_bin() + "/tmux",
             "#!/bin/sh\nfor w; do [ \"$w\" = list-windows ] && printf '@4 DEV\\302\\2671\\n'; done\nexit 0\n", 0755);
  list_project("my.app");
  // The bytes \302\267 printed by the fake tmux are the UTF-8 form of the middle dot, so its
  // window @4 is the "DEV·1" asked for here.
  auto run = run_probe(iso_, {probe_call("open_in_terminal", R"({"repo":"my.app","windowLabel":"DEV·1"})"),
                              probe_call("open_in_terminal", R"({"repo":"my.app","windowLabel":"a b"})"),
                              probe_call("open_in_terminal", R"({"repo":"elsewhere","windowLabel":"DEV"})")});
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0], ok_line("null"));
  EXPECT_EQ(run.answers[1],
            err_line("window label contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'"));
  EXPECT_EQ(run.answers[2], err_line("elsewhere is not a project in " + iso_.path("projects")));
  // The call can be answered before the terminal program has run, so its file is awaited for up to
  // 10 seconds.
  for (int i = 0; i < 400 && !std::filesystem::exists(iso_.home() + "/xterm.args"); ++i)
    std::this_thread::sleep_for(25ms);
  // The target is the exact session name with the window id @4 that the fake tmux listed, not the
  // label.
  EXPECT_EQ(read_file(iso_.home() + "/xterm.args"),
            "-e\n" + iso_.fake_bin() + "/tmux\nattach\n-t\n=qmr-my_app:@4\n");
}

// Sizes beyond a screen never reach tmux: the view session makes the member's window as
// large as its largest client, and a window of 65535 by 65535 stopped the server every
// member runs on.
TEST_F(ProbeTerminal, SizesAreClampedToWhatAScreenCanShow) {
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-proj", {"DEV"}));
  list_project("proj");
  write_file(iso_.fake_bin() + "/apt-get", "#!/bin/sh\nexit 0\n", 0755);
  // stty prints rows before columns, the reverse of the COLSxROWS order used for tmux.
  write_file(iso_.fake_bin() + "/sudo", "#!/bin/sh\necho \"size=$(stty size)\"\n", 0755);
  start();

  // 65535 is accepted as an argument, unlike 70000, and is then brought down to 1000 columns and
  // 500 rows.
  EXPECT_EQ(call("terminal_attach", R"({"repo":"proj","windowLabel":"DEV","cols":65535,"rows":65535})"),
            ok_line("1"));
  EXPECT_EQ(client_size("1000x500"), "1000x500\n");
  // An ordinary size in between, so that the 1000x500 checked after the next resize cannot be left
  // over from the attach.
  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":120,"rows":40})"), ok_line("null"));
  EXPECT_EQ(client_size("120x40"), "120x40\n");
  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":65535,"rows":65535})"), ok_line("null"));
  EXPECT_EQ(client_size("1000x500"), "1000x500\n");
  // Asks for the member's window itself. It gets all 500 rows because the view has no status bar
  // to take one away.
  EXPECT_EQ(iso_.run({"tmux", "list-windows", "-t", "=qmr-proj", "-F", "#{window_width}x#{window_height}"}).out,
            "1000x500\n");

  // Actions are limited at both ends: 65535 columns become 1000 and 0 rows become 1, which stty
  // prints as "1 1000".
  EXPECT_EQ(call("run_action", R"({"action":"install-developer-tools","cols":65535,"rows":0})"), ok_line("2"));
  ASSERT_TRUE(wait_closed(2));
  EXPECT_NE(output_of(probe_->lines(), 2).find("size=1 1000"), std::string::npos) << output_of(probe_->lines(), 2);
  EXPECT_EQ(probe_->finish(), 0);
}

// A terminal that takes nothing never holds up the calls after a write; what it takes
// arrives whole and in order.
TEST_F(ProbeTerminal, WritesNeverWaitForTheTerminalAndKeepTheirOrder) {
  write_file(iso_.fake_bin() + "/apt-get", "#!/bin/sh\nexit 0\n", 0755);
  // Sleeps without reading its input, so whatever is written to this terminal soon has nowhere to
  // go.
  write_file(iso_.fake_bin() + "/sudo", "#!/bin/sh\necho ready\nexec sleep 600\n", 0755);
  // Raw mode hands the bytes over unchanged and without waiting for line ends. "ready" comes after
  // stty, so a test that waits for it does not write too early. head ends by itself after exactly
  // 300000 bytes.
  write_file(iso_.fake_bin() + "/claude",
             "#!/bin/sh\nstty raw -echo\necho ready\nhead -c 300000 > \"$HOME/typed.tmp\"\n"
             "mv \"$HOME/typed.tmp\" \"$HOME/typed\"\n",
             0755);
  start();

  EXPECT_EQ(call("run_action", R"({"action":"install-developer-tools","cols":80,"rows":24})"), ok_line("1"));
  ASSERT_TRUE(output_holds(1, "ready"));
  // 1 << 20 is 1048576 bytes, far more than a terminal holds for a program that does not read.
  const std::string paste(1 << 20, 'x');
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":")" + paste + R"("})"), ok_line("null"));
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"more"})"), ok_line("null"));
  // A call that has nothing to do with the terminal must get its answer while the paste is still
  // stuck.
  EXPECT_EQ(call("ui_language", "{}"), ok_line("\"en\""));
  EXPECT_EQ(call("terminal_detach", R"({"generation":1})"), ok_line("null"));
  ASSERT_TRUE(wait_closed(1));
  // The session is gone: its writes do nothing, at once.
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"late"})"), ok_line("null"));

  // Generation 3, not 2: detaching the current session uses up a number too.
  EXPECT_EQ(call("run_action", R"({"action":"sign-in-claude","cols":80,"rows":24})"), ok_line("3"));
  ASSERT_TRUE(output_holds(3, "ready"));
  std::string want;
  // Three parts of 100000 bytes make up the 300000 that head waits for. Each has its own letter,
  // so a lost or swapped piece shows in the comparison.
  for (char c : {'a', 'b', 'c'}) {
    const std::string part(100000, c);
    want += part;
    EXPECT_EQ(call("terminal_write", R"({"generation":3,"data":")" + part + R"("})"), ok_line("null"));
  }
  // The session closes when the script ends, which is after the rename, so the file is complete
  // here.
  ASSERT_TRUE(wait_closed(3));
  EXPECT_EQ(read_file(iso_.home() + "/typed"), want);
  EXPECT_EQ(probe_->finish(), 0);
}

// Only the session of a project of the projects folder is shown, never the view's own,
// and a window is found by its exact name, also when the name is a number.
TEST_F(ProbeTerminal, OnlyListedProjectsAndWindowsByTheirExactName) {
  // This session is running, but no folder of that name is listed, so the attach below must be
  // refused all the same.
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-other", {"DEV"}));
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-proj", {"1", "0"}));  // "1" has index 0
  list_project("proj");
  list_project("app-terminal-view");
  start();

  EXPECT_EQ(call("terminal_attach", R"({"repo":"other","windowLabel":"DEV","cols":80,"rows":24})"),
            err_line("other is not a project in " + iso_.path("projects")));
  EXPECT_EQ(call("terminal_attach", R"({"repo":"app-terminal-view","windowLabel":"DEV","cols":80,"rows":24})"),
            err_line("app-terminal-view has the tmux session of the terminal view, qmr-app-terminal-view, so it "
                     "cannot be shown"));
  EXPECT_EQ(call("terminal_attach", R"({"repo":"proj","windowLabel":"2","cols":80,"rows":24})").rfind(
                R"({"err":"no window '2' in proj ()", 0),
            0u);
  EXPECT_FALSE(view_session_exists());

  // Taken as an index, 0 would select the window named "1". The window name asked from tmux next
  // tells the two apart.
  EXPECT_EQ(call("terminal_attach", R"({"repo":"proj","windowLabel":"0","cols":80,"rows":24})"), ok_line("1"));
  EXPECT_EQ(iso_.run({"tmux", "display-message", "-p", "-t", "=qmr-app-terminal-view:", "#{window_name}"}).out,
            "0\n");
  // The view shows the pane without tmux's status bar; the member's session keeps its own.
  EXPECT_EQ(iso_.run({"tmux", "show-options", "-v", "-t", "=qmr-app-terminal-view:", "status"}).out, "off\n");
  // Without -g, tmux lists only the options set on this session, so "status" would appear here if
  // the view had changed it for the member.
  RunResult own = iso_.run({"tmux", "show-options", "-t", "=qmr-proj:"});
  // A failed command would also print no "status", so its success is checked first.
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.out.find("status"), std::string::npos) << own.out;
  EXPECT_EQ(probe_->finish(), 0);
}

}  // namespace
}  // namespace qmr::testing
