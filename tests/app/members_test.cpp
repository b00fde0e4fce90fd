// The member watch and the member actions as the main window uses them: the watch over a
// scripted qmr, and restart, nudge and remove through the real qmr against members that run
// a fake agent in a private tmux server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/tmux_session.h"

namespace qmr::testing {
namespace {

namespace fs = std::filesystem;

// A project "app" linked in the projects folder: a repository on main with an origin.
void link_project(const Isolated& iso) {
  const std::string repo = iso.path("repos/app");
  init_bare(iso, iso.path("origin.git"));
  init_repo(iso, repo);
  commit_file(iso, repo, "AGENTS.md", "# App\n\nprovider: git\n", "first");
  git_in(iso, repo, {"remote", "add", "origin", iso.path("origin.git")});
  git_in(iso, repo, {"push", "-q", "origin", "main"});
  make_dirs(iso.path("projects"));
  fs::create_symlink(repo, iso.path("projects/app"));
}

// A member's worktree, as the snapshot finds members, without starting it.
void add_worktree(const Isolated& iso, const std::string& name, const std::string& role) {
  const std::string path = iso.path("repos/app/.worktrees/" + name);
  git_in(iso, iso.path("repos/app"), {"worktree", "add", "-q", "-b", name, path});
  make_dirs(path + "/.agents");
  write_file(path + "/.agents/ROLE", role + "\n");
}

std::string list_answer(const std::string& members) { return R"({"repo":"app","members":[)" + members + "]}"; }

TEST(AppMemberWatch, TellsOfEachNewlyStuckMemberOnceAndShowsTheStates) {
  Isolated iso;
  link_project(iso);
  add_worktree(iso, "app-developer", "developer");
  FakeQmr fake(iso);
  const std::string working = R"({"name":"app-developer","role":"developer","window":true,"state":"working"})";
  const std::string stuck =
      R"({"name":"app-developer","role":"developer","window":true,"state":"stuck","reason":"hung",)"
      R"("silent_seconds":300})";
  const std::string limit = R"({"name":"app-reviewer","role":"reviewer","state":"stuck","reason":"limit",)"
                            R"("until":"<b>5pm</b>"})";
  fake.answer(1, list_answer(stuck));  // stuck already at the start: not told
  fake.answer(2, list_answer(working));
  fake.answer(3, list_answer(stuck + "," + limit));
  fake.answer(4, list_answer(stuck + "," + limit));
  fake.answer(5, "", 1, "qmr: something broke\n");
  const std::string tick = probe_call("probe_tick", R"({"poll":"members"})");
  ProbeRun run = run_probe(iso,
                           {probe_call("probe_shell"), tick, probe_call("probe_shell"), tick, tick,
                            probe_call("probe_shell"), tick, tick, probe_call("probe_shell"),
                            probe_call("get_snapshot", R"({"includeGithub":false})")},
                           {{"QMR_APP_CLI", fake.path()}, {"FAKE_QMR_DIR", fake.dir()}, {"LANGUAGE", "de"}});
  ASSERT_EQ(run.answers.size(), 10u) << run.err;
  run.answers.erase(run.answers.begin());  // what the start recorded (menu and tray)
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"list", "app", "--json"}));
  EXPECT_EQ(run.answers[1], ok_line("[]"));
  // Texts from the tool are recorded as they are; the shell escapes them for the screen.
  EXPECT_EQ(run.answers[4],
            ok_line(R"([{"call":"notify","title":"app: Developer hängt fest",)"
                    R"("body":"Hat 5 Minuten lang nichts geschrieben und arbeitet nicht."},)"
                    R"({"call":"notify","title":"app: das Nutzungslimit ist erreicht",)"
                    R"("body":"Das Nutzungslimit von Claude ist erreicht. Das Team macht um <b>5pm</b> weiter."}])"));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{
                R"({"event":"quillmere://select-member-later","target":null,"payload":{"project":"app","worktree":"app-developer"}})",
                R"({"event":"quillmere://select-member-later","target":null,"payload":{"project":"app","worktree":"app-reviewer"}})"}));
  EXPECT_EQ(run.answers[7], ok_line("[]"));
  // The failed listing shows as the project's error, with the members seen before.
  EXPECT_NE(run.answers[8].find(R"("status_error":"quillmere konnte das nicht ausführen.")"), std::string::npos)
      << run.answers[8];
}

TEST(AppMemberWatch, NotificationsSwitchedOffTellNobody) {
  Isolated iso;
  link_project(iso);
  add_worktree(iso, "app-developer", "developer");
  FakeQmr fake(iso);
  fake.answer(1, list_answer(""));
  fake.answer(2, list_answer(R"({"name":"app-developer","state":"stuck","reason":"stopped"})"));
  make_dirs(iso.home() + "/.local/share/dev.quillmere.app");
  write_file(iso.home() + "/.local/share/dev.quillmere.app/settings.json",
             R"({"notificationsEnabled":false,"showDockIcon":true})");
  const std::string tick = probe_call("probe_tick", R"({"poll":"members"})");
  ProbeRun run = run_probe(iso, {probe_call("probe_shell"), tick, tick, probe_call("probe_shell")},
                           {{"QMR_APP_CLI", fake.path()}, {"FAKE_QMR_DIR", fake.dir()}});
  ASSERT_EQ(run.answers.size(), 4u) << run.err;
  run.answers.erase(run.answers.begin());  // what the start recorded (menu and tray)
  EXPECT_EQ(run.answers[2], ok_line("[]"));
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(fake.calls(), 2);
}

// The project "app" with the real qmr, a tools file with one row per behaviour of the fake
// member (QMR_TOOL picks it), and a fake keychain.
class AppMemberActions : public ::testing::Test {
 protected:
  void SetUp() override {
    link_project(iso);
    const std::string fake = install_fake(iso, "fake-member", "fake-member");
    install_fake(iso, "fake-secret-tool", "secret-tool");
    install_fake(iso, "fake-gh", "gh");
    make_dirs(iso.path("keyring"));
    std::string tools;
    for (const char* mode : {"work", "handover"})
      tools += std::string(mode) + " " + fake + " " + mode + " {context} {settings} verified:test\n";
    write_file(iso.path("tools"), tools);
  }

  EnvChanges env(EnvChanges extra = {}) const {
    // tmux writes the tabs of qmr's window listing only in a UTF-8 locale.
    EnvChanges all{{"QMR_APP_CLI", qmr_binary()}, {"FAKE_KEYRING", iso.path("keyring")}, {"LANG", "C.UTF-8"}};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  void start(const std::string& mode) {
    RunResult r = iso.qmr({"app", "developer"}, iso.root(), std::nullopt, env({{"QMR_TOOL", mode}}));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(eventually([&] { return pane().find("fake member (" + mode) != std::string::npos; })) << pane();
  }
  std::string pane() const { return iso.run({"tmux", "capture-pane", "-p", "-J", "-t", "=qmr-app:=DEV"}).out; }
  std::string pane_pid() const {
    std::string pid = iso.run({"tmux", "display-message", "-p", "-t", "=qmr-app:=DEV", "#{pane_pid}"}).out;
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }
  // One action through the probe; its one answer.
  std::string act(const std::string& cmd, const std::string& args, EnvChanges extra = {}) const {
    ProbeRun run = run_probe(iso, {probe_call(cmd, args)}, env(std::move(extra)));
    EXPECT_EQ(run.answers.size(), 1u) << run.err;
    return run.answers.empty() ? "" : run.answers[0];
  }

  Isolated iso;
};

const char* const kMember = R"("repo":"app","worktree":"app-developer")";

TEST_F(AppMemberActions, RestartWithAndWithoutAHandoverThenFresh) {
  start("handover");
  EXPECT_EQ(act("restart_agent", std::string("{") + kMember + R"(,"fresh":false})",
                {{"QMR_TOOL", "work"}, {"QMR_HANDOFF_TIMEOUT", "15"}}),
            ok_line(R"({"success":true,"message":"asking DEV in app to hand over","fresh_offered":false})"));
  ASSERT_TRUE(eventually([&] { return pane().find("fake member (work)") != std::string::npos; })) << pane();

  // The working member does not hand over: nothing is restarted, and a fresh start is offered.
  const std::string before = pane_pid();
  EXPECT_EQ(act("restart_agent", std::string("{") + kMember + R"(,"fresh":false})", {{"QMR_HANDOFF_TIMEOUT", "1"}}),
            ok_line(R"({"success":false,"message":"It did not hand over, so nothing was restarted.",)"
                    R"("fresh_offered":true})"));
  EXPECT_EQ(pane_pid(), before);
  EXPECT_EQ(act("restart_agent", std::string("{") + kMember + R"(,"fresh":false})",
                {{"QMR_HANDOFF_TIMEOUT", "1"}, {"LANGUAGE", "de"}}),
            ok_line(R"({"success":false,"message":"Der Agent hat nicht übergeben, deshalb wurde nichts neu )"
                    R"(gestartet.","fresh_offered":true})"));

  EXPECT_EQ(act("restart_agent", std::string("{") + kMember + R"(,"fresh":true})", {{"QMR_TOOL", "work"}}),
            ok_line(R"x({"success":true,"message":"restarting DEV in app without a handover (--fresh)",)x"
                    R"("fresh_offered":false})"));
  EXPECT_TRUE(eventually([&] { return pane_pid() != before; }));
}

TEST_F(AppMemberActions, NudgeTypesTheSentenceAndRemoveLeavesNothingRunning) {
  start("work");
  const std::string nudged = act("nudge_member", std::string("{") + kMember + "}");
  EXPECT_TRUE(nudged.starts_with(R"({"ok":{"success":true,"message":)")) << nudged;
  EXPECT_TRUE(eventually([&] { return pane().find("got: Please carry on with your task.") != std::string::npos; }))
      << pane();

  // A running member is not removed; the person stops it first.
  EXPECT_EQ(act("remove_agent", std::string("{") + kMember + "}"),
            ok_line(R"({"success":false,"message":"app-developer is still running in its window, so it was not removed. )"
                    R"(Stop it first, then remove it again."})"));
  EXPECT_EQ(act("remove_agent", std::string("{") + kMember + "}", {{"LANGUAGE", "de"}}),
            ok_line(R"({"success":false,"message":"app-developer läuft noch in seinem Fenster, deshalb wurde nichts )"
                    R"(entfernt. Beende ihn zuerst und entferne ihn dann erneut."})"));
  const int pid = std::stoi(pane_pid());
  ASSERT_EQ(iso.run({"tmux", "kill-window", "-t", "=qmr-app:=DEV"}).code, 0);
  const std::string removed = act("remove_agent", std::string("{") + kMember + "}");
  EXPECT_TRUE(removed.starts_with(R"({"ok":{"success":true,"message":"removed app-developer)")) << removed;
  EXPECT_FALSE(fs::exists(iso.path("repos/app/.worktrees/app-developer")));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_EQ(iso.run({"tmux", "list-windows", "-t", "=qmr-app", "-F", "#{window_name}"}).out.find("DEV"),
            std::string::npos);
}

TEST_F(AppMemberActions, RefusalsAreTheAppsOwnSentenceInBothLanguages) {
  struct Case {
    const char* cmd;
    std::string args;
    const char* en;
    const char* de;
  };
  const Case cases[] = {
      {"nudge_member", std::string("{") + kMember + "}",
       "DEV is not running in app, so nothing would read this. Start it first.",
       "DEV läuft in app nicht, deshalb würde das niemand lesen. Starte ihn zuerst."},
      {"restart_agent", std::string("{") + kMember + R"(,"fresh":false})",
       "DEV is not running in app, so there is nothing to restart. Start it instead.",
       "DEV läuft in app nicht, deshalb gibt es nichts neu zu starten. Starte ihn stattdessen."},
  };
  RunResult made = iso.qmr({"app", "developer"}, iso.root(), std::nullopt, env({{"QMR_DRY_RUN", "1"}}));
  ASSERT_EQ(made.code, 0) << made.err;
  for (const Case& c : cases) {
    for (bool german : {false, true}) {
      const std::string answer = act(c.cmd, c.args, {{"LANGUAGE", german ? "de" : "en"}});
      EXPECT_NE(answer.find(std::string(R"("success":false,"message":")") + (german ? c.de : c.en) + "\""),
                std::string::npos)
          << c.cmd << " " << answer;
    }
  }
  // Names that would reach qmr as options are refused before anything runs.
  for (const char* cmd : {"nudge_member", "restart_agent", "remove_agent"}) {
    const std::string args = std::string(R"({"repo":"app","worktree":"--force")") +
                             (std::string(cmd) == "restart_agent" ? R"(,"fresh":true})" : "}");
    const std::string answer = act(cmd, args);
    EXPECT_TRUE(answer.starts_with(R"({"ok":{"success":false,"message":"worktree must not start with a dash)")) << cmd << " " << answer;
    EXPECT_NE(answer.find("--force"), std::string::npos) << answer;
  }
  EXPECT_TRUE(fs::exists(iso.path("repos/app/.worktrees/app-developer")));
}


// The snapshot's "member" of each member, in answer order.
std::vector<std::string> members_of(const std::string& answer) {
  std::vector<std::string> found;
  for (std::size_t at = answer.find(R"("member":{)"); at != std::string::npos;
       at = answer.find(R"("member":{)", at + 1))
    found.push_back(answer.substr(at, answer.find('}', at) - at));
  return found;
}

// A program the app runs, wrapped so that each run's words are logged first, after the
// name of the program that started it (the probe, or the tool the probe started).
std::string logging_wrapper(const Isolated& iso, const std::string& as, const std::string& real) {
  const std::string log = iso.path(as + ".log");
  make_dirs(iso.path("wrapped"));
  write_file(iso.path("wrapped/" + as),
             "#!/bin/sh\necho \"$(cat /proc/$PPID/comm) $*\" >>'" + log + "'\nexec '" + real + "' \"$@\"\n", 0755);
  return log;
}

std::vector<std::string> log_lines(const std::string& log, const std::string& containing) {
  std::vector<std::string> lines;
  std::string text = fs::exists(log) ? read_file(log) : "";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    if (line.find(containing) != std::string::npos) lines.push_back(line);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// Live members heard from lately are decided in the app as the tool decides them, working
// and asking, with their refusals; the tool is asked where the answer would need more (here
// a silence setting that makes every member's processor time count), and both agree.
TEST_F(AppMemberActions, TheWatchDecidesLiveMembersAsTheToolDoes) {
  start("work");
  const std::string agents = iso.path("repos/app/.worktrees/app-developer/.agents");
  const std::string tick = probe_call("probe_tick", R"({"poll":"members"})");
  const std::string snapshot = probe_call("get_snapshot", R"({"includeGithub":false})");
  const std::string log = logging_wrapper(iso, "qmr", qmr_binary());
  auto watch = [&](EnvChanges extra) {
    extra.emplace_back("QMR_APP_CLI", iso.path("wrapped/qmr"));
    ProbeRun run = run_probe(iso, {tick, snapshot}, env(std::move(extra)));
    EXPECT_EQ(run.answers.size(), 2u) << run.err;
    return run.answers.empty() ? std::vector<std::string>{} : members_of(run.answers.back());
  };
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      // It asked for permission since it started, and the guard refused one command.
      fs::path started = agents + "/started";
      ASSERT_TRUE(fs::exists(started));
      write_file(agents + "/prompted", "");
      fs::last_write_time(agents + "/prompted", fs::last_write_time(started) + std::chrono::seconds(1));
      write_file(agents + "/refused", "2099-01-01T00:00:00Z Bash 'rm -rf /'\n");
    }
    fs::remove(log);
    const auto decided = watch({});
    EXPECT_TRUE(log_lines(log, "list app --json").empty()) << read_file(log);
    const auto asked = watch({{"QMR_SILENCE_SECONDS", "60"}});
    EXPECT_EQ(log_lines(log, "list app --json").size(), 1u);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided, asked);
    EXPECT_NE(decided[0].find(step == 0 ? R"("state":"working")" : R"("state":"asking")"), std::string::npos)
        << decided[0];
    if (step == 1) {
      EXPECT_NE(decided[0].find("rm -rf /"), std::string::npos) << decided[0];
    }
  }
}

// One look at tmux per collection for every pane, a pane captured again only when tmux says
// it changed, the branch read from the worktree's files, and one collection shared by the
// calls within its tick.
TEST_F(AppMemberActions, APaneIsCapturedAgainOnlyAfterItChanged) {
  start("work");
  RunResult r = iso.qmr({"app", "reviewer"}, iso.root(), std::nullopt, env({{"QMR_TOOL", "work"}}));
  ASSERT_EQ(r.code, 0) << r.err;
  auto screen = [&](const char* label) {
    return iso.run({"tmux", "capture-pane", "-p", "-J", "-t", std::string("=qmr-app:=") + label}).out;
  };
  ASSERT_TRUE(eventually([&] { return screen("REV").find("fake member (work") != std::string::npos; }));
  auto pane_id = [&](const char* label) {
    std::string id = iso.run({"tmux", "display-message", "-p", "-t", std::string("=qmr-app:=") + label, "#{pane_id}"}).out;
    return id.substr(0, id.find('\n'));
  };
  const std::string dev = pane_id("DEV"), rev = pane_id("REV");
  // What the members printed lies a second behind the first look.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  // The app's tmux and git runs are logged by wrappers found first on its search path.
  std::string tmux_log, git_log;
  for (const char* tool : {"tmux", "git"}) {
    const std::string real = iso.run({"sh", "-c", std::string("command -v ") + tool}).out;
    (std::string(tool) == "tmux" ? tmux_log : git_log) = logging_wrapper(iso, tool, real.substr(0, real.find('\n')));
  }
  std::string path = iso.run({"sh", "-c", "echo \"$PATH\""}).out;
  path = iso.path("wrapped") + ":" + path.substr(0, path.find('\n'));
  const std::string snapshot = probe_call("get_snapshot", R"({"includeGithub":false})");
  ProbeRun run = run_probe(iso,
                           {snapshot, snapshot, probe_call("nudge_member", std::string("{") + kMember + "}"),
                            probe_call("probe_wait", R"({"event":"never","ms":1500})"), snapshot},
                           env({{"PATH", path}}));
  ASSERT_EQ(run.answers.size(), 5u) << run.err;
  ASSERT_TRUE(fs::exists(tmux_log)) << run.err;
  EXPECT_NE(run.answers[4].find("got: Please carry on with your task."), std::string::npos) << run.answers[4];
  std::string branch = iso.run({"git", "-C", iso.path("repos/app/.worktrees/app-developer"), "symbolic-ref", "--short", "HEAD"}).out;
  branch = branch.substr(0, branch.find('\n'));
  ASSERT_FALSE(branch.empty());
  EXPECT_NE(run.answers[4].find(R"("branch":")" + branch + "\""), std::string::npos) << run.answers[4];
  // The app's own runs: its looks at every pane (one per collection; a busy machine may
  // end the first tick before the second call), its captures by pane id (joined, down to
  // the cursor's line, as the activity line wants them).
  std::vector<std::string> captures;
  std::size_t looks = 0;
  for (const std::string& line : log_lines(tmux_log, "app-probe -u "))
    if (line.find("list-panes -a") != std::string::npos)
      ++looks;
    else if (line.find("capture-pane -p -J -t %") != std::string::npos)
      captures.push_back(line.substr(line.find('%'), line.find(' ', line.find('%')) - line.find('%')));
  EXPECT_EQ(captures, (std::vector<std::string>{dev, rev, dev})) << read_file(tmux_log);
  EXPECT_GE(looks, 2u);
  EXPECT_LE(looks, 3u);
  EXPECT_TRUE(log_lines(git_log, "app-probe ").empty()) << read_file(git_log);
}

}  // namespace
}  // namespace qmr::testing
