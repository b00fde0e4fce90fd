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

struct Event {
  std::string name;
  uint64_t generation = 0;
  std::string data;
  std::string code;  // terminal-closed: the code as written ("null", "7")
  std::size_t line = 0;  // index among all lines
};

std::vector<Event> terminal_events(const std::vector<std::string>& lines) {
  std::vector<Event> events;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(R"({"event":"terminal-)", 0) != 0) continue;
    auto v = json::parse(lines[i]);
    if (!v) continue;
    const json::Value* payload = v->find("payload");
    Event e{v->find("event")->str, payload->find("generation")->u, {}, {}, i};
    EXPECT_TRUE(v->find("target")->is_null()) << lines[i];
    if (e.name == "terminal-output")
      e.data = decode_base64(payload->find("data_b64")->str);
    else
      e.code = json::write(*payload->find("code"));
    events.push_back(std::move(e));
  }
  return events;
}

std::string output_of(const std::vector<std::string>& lines, uint64_t generation) {
  std::string out;
  for (const auto& e : terminal_events(lines))
    if (e.name == "terminal-output" && e.generation == generation) out += e.data;
  return out;
}

std::optional<Event> closed_of(const std::vector<std::string>& lines, uint64_t generation) {
  for (const auto& e : terminal_events(lines))
    if (e.name == "terminal-closed" && e.generation == generation) return e;
  return std::nullopt;
}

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
    std::size_t before = answers_seen_;
    probe_->send(probe_call(cmd, args));
    std::string answer;
    bool got = probe_->wait_for([&](const std::vector<std::string>& lines) {
      std::size_t n = 0;
      for (const auto& l : lines) {
        if (l.rfind(R"({"event":)", 0) == 0) continue;
        if (n++ == before) {
          answer = l;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(got) << "no answer to " << cmd;
    ++answers_seen_;
    return answer;
  }

  bool output_holds(uint64_t generation, std::string_view text) {
    return probe_->wait_for([&](const std::vector<std::string>& lines) {
      return output_of(lines, generation).find(text) != std::string::npos;
    });
  }

  std::optional<Event> wait_closed(uint64_t generation) {
    std::optional<Event> found;
    probe_->wait_for([&](const std::vector<std::string>& lines) {
      found = closed_of(lines, generation);
      return found.has_value();
    });
    return found;
  }

  bool view_session_exists() { return tmux_has_session(iso_, "=qmr-app-terminal-view"); }

  std::string capture(const std::string& target) {
    return iso_.run({"tmux", "capture-pane", "-p", "-t", target}).out;
  }

  // Waits (bounded) until the pane shows the text.
  bool pane_holds(const std::string& target, std::string_view text) {
    for (int i = 0; i < 400; ++i) {
      if (capture(target).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  Isolated iso_;
  std::unique_ptr<LiveProcess> probe_;
  std::size_t answers_seen_ = 0;
};

TEST_F(ProbeTerminal, MemberViewFromAttachToTheEndOfInput) {
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-my_app", {"DEV", "DEV\u00B71"}));
  const std::string member = "=qmr-my_app:=DEV\u00B71";
  ASSERT_EQ(iso_.run({"tmux", "send-keys", "-t", member, "echo shown-$((6*7))", "Enter"}).code, 0);
  ASSERT_TRUE(pane_holds(member, "shown-42"));
  start();

  // A suffixed member's label, as the tool names its window.
  EXPECT_EQ(call("terminal_attach",
                 R"({"repo":"my.app","windowLabel":"DEV·1","cols":80,"rows":24})"),
            ok_line("1"));
  ASSERT_TRUE(output_holds(1, "shown-42"));
  EXPECT_TRUE(view_session_exists());
  {
    // Every event of the session comes after the answer.
    auto lines = probe_->lines();
    std::size_t answer = 0;
    while (lines[answer].rfind(R"({"ok":)", 0) != 0) ++answer;
    for (const auto& e : terminal_events(lines)) EXPECT_GT(e.line, answer);
  }

  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"echo typed-$((2+3))\r"})"),
            ok_line("null"));
  EXPECT_TRUE(pane_holds(member, "typed-5"));

  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":100,"rows":30})"), ok_line("null"));
  auto size = [&] {
    return iso_.run({"tmux", "list-clients", "-t", "=qmr-app-terminal-view", "-F",
                     "#{client_width}x#{client_height}"})
        .out;
  };
  for (int i = 0; i < 200 && size() != "100x30\n"; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(size(), "100x30\n");

  // A second attach ends the first generation; the first one's calls are stale.
  EXPECT_EQ(call("terminal_attach", R"({"repo":"my.app","windowLabel":"DEV","cols":80,"rows":24})"),
            ok_line("2"));
  auto first = wait_closed(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, "null");
  EXPECT_EQ(call("terminal_write", R"({"generation":1,"data":"echo stale-$((1+1))\r"})"),
            ok_line("null"));
  EXPECT_EQ(call("terminal_resize", R"({"generation":1,"cols":10,"rows":10})"), ok_line("null"));
  EXPECT_EQ(call("terminal_detach", R"({"generation":1})"), ok_line("null"));
  EXPECT_TRUE(view_session_exists());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture(member).find("stale-2"), std::string::npos);
  EXPECT_EQ(capture("=qmr-my_app:=DEV").find("stale-2"), std::string::npos);

  // Detach: the view session is gone, the member's session stays.
  EXPECT_EQ(call("terminal_detach", R"({"generation":2})"), ok_line("null"));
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

TEST_F(ProbeTerminal, AttachRefusalsAndArgumentErrors) {
  ASSERT_TRUE(start_tmux_session(iso_, "qmr-proj", {"DEV"}));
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
  write_file(iso_.fake_bin() + "/sudo",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/sudo.args\"\nexit 7\n", 0755);
  write_file(iso_.fake_bin() + "/claude", "#!/bin/sh\necho \"signing in at $(pwd)\"\nexit 3\n", 0755);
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
  EXPECT_NE(output_of(probe_->lines(), 2)
                .find("signing in at " + iso_.home() + "/.local/share/dev.quillmere.app/sign-in"),
            std::string::npos);

  EXPECT_EQ(call("run_action", R"({"action":"install-claude","cols":80,"rows":24})"), ok_line("3"));
  auto installer = wait_closed(3);
  ASSERT_TRUE(installer);
  EXPECT_EQ(installer->code, "5");
  EXPECT_NE(output_of(probe_->lines(), 3).find("installer-says-42"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(iso_.path("tmp")));
  EXPECT_EQ(probe_->finish(), 0);
}

TEST_F(ProbeTerminal, OpenInTerminalHandsTheMemberToTheDesktopsTerminal) {
  write_file(iso_.fake_bin() + "/x-terminal-emulator",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/xterm.tmp\"\nmv \"$HOME/xterm.tmp\" \"$HOME/xterm.args\"\n",
             0755);
  write_file(iso_.fake_bin() + "/tmux", "#!/bin/sh\nexit 0\n", 0755);
  auto run = run_probe(iso_, {probe_call("open_in_terminal", R"({"repo":"my.app","windowLabel":"DEV·1"})"),
                              probe_call("open_in_terminal", R"({"repo":"my.app","windowLabel":"a b"})")});
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers[0], ok_line("null"));
  EXPECT_EQ(run.answers[1],
            err_line("window label contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'"));
  for (int i = 0; i < 400 && !std::filesystem::exists(iso_.home() + "/xterm.args"); ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(read_file(iso_.home() + "/xterm.args"),
            "-e\n" + iso_.fake_bin() + "/tmux\nattach\n-t\n=qmr-my_app:=DEV\u00B71\n");
}

}  // namespace
}  // namespace qmr::testing
