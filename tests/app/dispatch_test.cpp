// The app's commands as a page reaches them: names, the grants of both windows, the
// plugin commands, and the probe's own protocol.
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "tests/app/probe.h"

namespace qmr::testing {
namespace {

// Sends command names, window labels and arguments through the probe and compares the answers, to
// pin down which page may call what. Own commands are looked up by exact name and then checked
// against the calling window's grant; plugin commands also have their arguments checked. The two
// command lists drive the first tests by index, so an answer belongs to the name at the same
// position. Later tests compare the recorded shell calls, the events and the order of output
// lines. Neither list is read from the app, so a new command has to be added by hand.
const char* const kAllCommands[] = {
    "get_snapshot", "check_name", "start_agent", "restart_agent", "nudge_member", "remove_agent",
    "get_claims", "release_claim", "get_task_counts", "get_tasks", "get_task", "new_task",
    "release_task", "answer_task", "look_at_change", "put_task_in", "setup_propose", "setup_localise",
    "setup_run", "project_add", "project_facts", "team_upload", "add_agents_md_line", "run_action",
    "terminal_attach", "terminal_write", "terminal_resize", "terminal_detach", "open_in_terminal",
    "check_ready", "list_credentials", "save_credential", "delete_credential", "get_settings",
    "get_settings_problem", "set_notifications_enabled", "set_show_dock_icon", "set_theme",
    "set_welcome_seen", "set_language", "ui_language", "open_settings", "open_check_setup",
    "get_update_state", "check_for_updates", "install_update", "restart_app"};

// Each name must also stand in kAllCommands, because the grant test loops over that list and would
// silently pass over a name found only here.
const char* const kSettingsWindowCommands[] = {
    "check_for_updates", "delete_credential", "get_settings", "get_settings_problem", "get_update_state",
    "install_update", "list_credentials", "open_check_setup", "restart_app", "save_credential",
    "set_language", "set_notifications_enabled", "set_show_dock_icon", "set_theme", "ui_language"};

bool contains(const std::string& line, std::string_view part) { return line.find(part) != std::string::npos; }

TEST(AppDispatch, EveryCommandIsFoundAndNearMissesAreNot) {
  Isolated iso;
  std::vector<std::string> calls;
  // Empty arguments are enough: a command that needs some answers with an error about them, which
  // still shows that its name was found.
  for (const char* name : kAllCommands) calls.push_back(probe_call(name, "{}"));
  ProbeRun run = run_probe(iso, calls);
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.answers.size(), std::size(kAllCommands));
  // Checks only that the answer does not say "not found"; success is not expected of commands
  // called without their arguments.
  for (std::size_t i = 0; i < run.answers.size(); ++i)
    EXPECT_FALSE(contains(run.answers[i], "not found")) << kAllCommands[i] << ": " << run.answers[i];

  for (const char* window : {"main", "settings"}) {
    // Wrong case, a trailing space, a wrong last letter and no name at all. The answer repeats the
    // name as sent, hence two spaces in a row for the second and the fourth. The settings window
    // gets the same text for all four, so an unknown name is reported as such and not as a missing
    // grant.
    ProbeRun near = run_probe(iso, {probe_call("Get_snapshot", "{}", window), probe_call("get_snapshot ", "{}", window),
                                    probe_call("ui_languagE", "{}", window), probe_call("", "{}", window)});
    EXPECT_EQ(near.answers, (std::vector<std::string>{err_line("Command Get_snapshot not found"),
                                                      err_line("Command get_snapshot  not found"),
                                                      err_line("Command ui_languagE not found"),
                                                      err_line("Command  not found")}))
        << window;
  }
}

TEST(AppDispatch, EachWindowMayCallOnlyItsGrant) {
  Isolated iso;
  std::vector<std::string> calls;
  // The calls form two blocks of equal length, first from "settings" and then from "elsewhere", so
  // command i is answered at i and again at i + size.
  for (const char* name : kAllCommands) calls.push_back(probe_call(name, "{}", "settings"));
  for (const char* name : kAllCommands) calls.push_back(probe_call(name, "{}", "elsewhere"));
  ProbeRun run = run_probe(iso, calls);
  ASSERT_EQ(run.answers.size(), 2 * std::size(kAllCommands));
  std::set<std::string> allowed(std::begin(kSettingsWindowCommands), std::end(kSettingsWindowCommands));
  for (std::size_t i = 0; i < std::size(kAllCommands); ++i) {
    std::string name = kAllCommands[i];
    std::string refusal = err_line("Command " + name + " not allowed by ACL");
    // For a granted command just the refusal is ruled out, since empty arguments may still lead to
    // some other error.
    if (allowed.count(name))
      EXPECT_NE(run.answers[i], refusal) << name;
    else
      EXPECT_EQ(run.answers[i], refusal) << name;
    // A window label with no grant is refused for each listed command, even ui_language.
    EXPECT_EQ(run.answers[std::size(kAllCommands) + i], refusal) << "window elsewhere, " << name;
  }
}

TEST(AppDispatch, PluginCommandsByWindowAndTheOpenersScope) {
  Isolated iso;
  const std::string projects = iso.path("projects");
  // The app's data folder under the isolated home. The cases expect files below it to be revealed
  // just like files below the projects folder.
  const std::string data = iso.home() + "/.local/share/dev.quillmere.app";
  make_dirs(projects + "/shop/docs");
  make_dirs(data);
  write_file(projects + "/shop/README.md", "x");
  // This file really exists, so projects/../elsewhere is refused for where it leads and not
  // because nothing is there.
  write_file(iso.path("elsewhere"), "x");
  const std::string refused_url = "Not allowed to open url ";
  // Quoted as JSON because the paths depend on the temporary folder.
  auto reveal = [](const std::string& path) { return R"({"path":)" + json::quoted(path) + "}"; };
  // The order of the rows matters: the shell calls expected at the end follow it. Addresses pass
  // for https and mailto in either letter case, while an empty host, an attachment field, a line
  // break or a NUL character gets them refused. The javascript row needs its own raw string
  // delimiter because its text contains a closing parenthesis followed by a quote. The NUL is
  // added as a single char, since a literal would be cut off there.
  struct Case {
    std::string window, cmd, args, want;
  } cases[] = {
      {"main", "plugin:window|close", "{}", err_line("Command plugin:window|close not allowed by ACL")},
      {"settings", "plugin:window|close", "{}", ok_line("null")},
      {"settings", "plugin:dialog|open", R"({"options":{}})", err_line("Command plugin:dialog|open not allowed by ACL")},
      {"main", "plugin:dialog|open", R"({"options":{"directory":true}})", ok_line("null")},
      {"settings", "plugin:dialog|message", R"({"message":"hi"})", ok_line("null")},
      {"main", "plugin:dialog|save", "{}", err_line("Command plugin:dialog|save not allowed by ACL")},
      {"main", "plugin:notification|notify", "{}", err_line("Command plugin:notification|notify not allowed by ACL")},
      {"settings", "plugin:updater|check", "{}", err_line("Command plugin:updater|check not allowed by ACL")},
      {"main", "plugin:updater|install", "{}", err_line("Command plugin:updater|install not allowed by ACL")},
      {"main", "plugin:nosuch|thing", "{}", err_line("plugin nosuch not found")},
      {"main", "plugin:dialog|nosuch", "{}", err_line("Command plugin:dialog|nosuch not found")},
      {"settings", "plugin:opener|open_url", R"({"url":"https://example.org"})",
       err_line("Command plugin:opener|open_url not allowed by ACL")},
      {"main", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
       err_line("Not allowed to open url file:///etc/passwd")},
      {"main", "plugin:opener|open_url", R"x({"url":"javascript:alert(1)"})x",
       err_line("Not allowed to open url javascript:alert(1)")},
      {"main", "plugin:opener|open_url", R"({"url":"https://example.org/a"})", ok_line("null")},
      {"main", "plugin:opener|open_url", R"({"url":"HTTPS://example.org/b?q=1#top"})", ok_line("null")},
      {"main", "plugin:opener|open_url", R"({"url":"mailto:a@example.org"})", ok_line("null")},
      {"main", "plugin:opener|open_url", R"({"url":"mailto:a@example.org?Subject=Hi&body=there"})", ok_line("null")},
      {"main", "plugin:opener|open_url", R"({"url":"http://example.org"})", err_line(refused_url + "http://example.org")},
      {"main", "plugin:opener|open_url", R"({"url":"tel:+49"})", err_line(refused_url + "tel:+49")},
      {"main", "plugin:opener|open_url", R"({"url":"https:///etc/passwd"})", err_line(refused_url + "https:///etc/passwd")},
      {"main", "plugin:opener|open_url", R"({"url":"mailto:a@example.org?attach=/root/.ssh/id_rsa"})",
       err_line(refused_url + "mailto:a@example.org?attach=/root/.ssh/id_rsa")},
      {"main", "plugin:opener|open_url", R"({"url":"mailto:a@example.org?subject=x&ATTACHMENT=%2Fetc%2Fpasswd"})",
       err_line(refused_url + "mailto:a@example.org?subject=x&ATTACHMENT=%2Fetc%2Fpasswd")},
      {"main", "plugin:opener|open_url", R"({"url":"https://example.org/\nfile:///etc/passwd"})",
       err_line(refused_url + "https://example.org/\nfile:///etc/passwd")},
      {"main", "plugin:opener|open_url", R"({"url":"https://example.org/\u0000"})",
       err_line(refused_url + "https://example.org/" + '\0')},
      {"main", "plugin:opener|open_url", "{}", err_line("command plugin:opener|open_url missing required key url")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal(projects + "/shop/README.md"), ok_line("null")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal(data + "/settings.json"), ok_line("null")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal("/tmp/x"), err_line("Not allowed to reveal /tmp/x")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal(projects + "/../elsewhere"),
       err_line("Not allowed to reveal " + projects + "/../elsewhere")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal(projects + "/shop/README.md/x"),
       err_line("Not allowed to reveal " + projects + "/shop/README.md/x")},
      {"main", "plugin:opener|reveal_item_in_dir", reveal(projects), err_line("Not allowed to reveal " + projects)},
      {"settings", "plugin:app|version", "{}", ok_line(R"("0.1.2")")},
  };
  // The first probe_shell takes what the start recorded (menu and tray).
  std::vector<std::string> calls{probe_call("probe_shell")};
  for (const auto& c : cases) calls.push_back(probe_call(c.cmd, c.args, c.window));
  // Collects the calls the rows caused. The version row passes too but asks nothing of the shell,
  // so it has no entry in the expected list.
  calls.push_back(probe_call("probe_shell"));
  ProbeRun run = run_probe(iso, calls);
  // Two more than the rows, for the probe_shell before them and the one after.
  ASSERT_EQ(run.answers.size(), std::size(cases) + 2) << run.err;
  // Row i is answered at i + 1 because the first answer belongs to the opening probe_shell.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(run.answers[i + 1], cases[i].want) << cases[i].window << " " << cases[i].cmd << " " << cases[i].args;
  // Only what passed reached the shell; a page closes its own window.
  EXPECT_EQ(run.answers.back(),
            ok_line(R"([{"call":"close_window","label":"settings"},)"
                    R"({"call":"open_dialog","window":"main","options":"{\"directory\":true}"},)"
                    R"({"call":"message_dialog","window":"settings","args":"{\"message\":\"hi\"}"},)"
                    R"({"call":"open_url","url":"https://example.org/a"},)"
                    R"({"call":"open_url","url":"HTTPS://example.org/b?q=1#top"},)"
                    R"({"call":"open_url","url":"mailto:a@example.org"},)"
                    R"({"call":"open_url","url":"mailto:a@example.org?Subject=Hi&body=there"},)"
                    R"({"call":"reveal_file","path":")" + projects + R"(/shop/README.md"},)"
                    R"({"call":"reveal_file","path":")" + data + R"(/settings.json"}])"));
}

TEST(AppProbe, EventsWaitsAndBadLines) {
  Isolated iso;
  // The test reads `lines` and not `answers` because it checks where events fall between answers.
  // A wait looks for the named event among those written since the previous wait, so the order of
  // these calls fixes each result.
  ProbeRun run = run_probe(
      iso, {
               probe_call("probe_shell"),  // what the start recorded
               "not json",
               "[1,2]",
               R"({"window":"main"})",
               probe_call("probe_wait", R"({"event":"quillmere://theme","ms":0})"),
               probe_call("set_theme", R"({"theme":"dark"})"),
               probe_call("open_check_setup", "{}", "settings"),
               probe_call("probe_wait", R"({"event":"quillmere://theme","ms":0})"),
               probe_call("probe_wait", R"({"event":"quillmere://theme","ms":20})"),
               probe_call("probe_shell"),
               probe_call("probe_shell"),
               probe_call("probe_tick", R"({"poll":"nosuch"})"),
           });
  // Lines that cannot be read as calls are answered with an error and do not end the run.
  EXPECT_EQ(run.code, 0);
  // Twelve calls give twelve answers, and set_theme and open_check_setup add one event line each:
  // 14.
  ASSERT_EQ(run.lines.size(), 14u) << run.err;
  // Drops the answer with the start's shell calls, so the indexes below run from 0 to 12.
  run.lines.erase(run.lines.begin());
  // Only the beginning is compared; the rest is left to the JSON parser's wording.
  EXPECT_TRUE(run.lines[0].rfind(R"({"err":"probe: )", 0) == 0) << run.lines[0];
  EXPECT_EQ(run.lines[1], err_line("probe: a call is a JSON object"));
  EXPECT_EQ(run.lines[2], err_line("probe: the call has no \"cmd\" text"));
  // With 0 ms the wait gives up at once, as no theme event has been written yet.
  EXPECT_EQ(run.lines[3], err_line("timeout"));
  // The event line comes before the answer of the call that sent it. Its target is null, while the
  // check-setup event below names the main window.
  EXPECT_EQ(run.lines[4], R"({"event":"quillmere://theme","target":null,"payload":"dark"})");
  EXPECT_EQ(run.lines[5], ok_line("null"));
  EXPECT_EQ(run.lines[6], R"({"event":"quillmere://check-setup","target":"main","payload":null})");
  EXPECT_EQ(run.lines[7], ok_line("null"));
  EXPECT_EQ(run.lines[8], ok_line("true"));     // written since the previous wait
  EXPECT_EQ(run.lines[9], err_line("timeout"));  // nothing new since
  // Called from the settings window, open_check_setup brings the main window to the front in these
  // three steps. The theme change adds no shell call.
  EXPECT_EQ(run.lines[10], ok_line(R"([{"call":"show_window","label":"main"},{"call":"unminimize_window","label":"main"},{"call":"focus_window","label":"main"}])"));
  // A second probe_shell directly after the first finds nothing, which shows that reading clears
  // the record.
  EXPECT_EQ(run.lines[11], ok_line("[]"));
  EXPECT_EQ(run.lines[12], err_line("probe: no poll named nosuch"));
}

TEST(AppDispatch, APageSendsNoEventItsGrantDoesNotName) {
  Isolated iso;
  // A settings page that would feed the main window's terminal, select a member or fake an
  // update: nothing is sent, from either window, to one window or to all.
  std::vector<std::string> calls;
  // Settings goes first, then main, so the expected answers are the same three refusals twice.
  for (const char* window : {"settings", "main"}) {
    // The \r reaches the app as a JSON escape, because a raw string leaves the backslash alone. It
    // stands for the Enter key that would run the line in a terminal.
    calls.push_back(probe_call("plugin:event|emit_to",
                               R"({"event":"terminal-output","target":"main","payload":{"data":"rm -rf ~\r"}})", window));
    calls.push_back(probe_call("plugin:event|emit", R"({"event":"quillmere://select-agent","payload":null})", window));
    // From the settings window this event is aimed at the sender itself, and even that is refused.
    calls.push_back(probe_call("plugin:event|emit_to", R"({"event":"x","target":"settings","payload":"s"})", window));
  }
  ProbeRun run = run_probe(iso, calls);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(run.events.empty()) << run.events.front();
  EXPECT_EQ(run.answers, (std::vector<std::string>{
                             err_line("Event terminal-output not allowed by ACL"),
                             err_line("Event quillmere://select-agent not allowed by ACL"),
                             err_line("Event x not allowed by ACL"),
                             err_line("Event terminal-output not allowed by ACL"),
                             err_line("Event quillmere://select-agent not allowed by ACL"),
                             err_line("Event x not allowed by ACL"),
                         }));
}

TEST(AppProbe, AnswersWithoutAHomeFolder) {
  Isolated iso;
  // Removes the home and data folders but leaves QMR_PROJECTS_DIR as run_probe has it, unlike the
  // tray test that removes all three. The app should still answer, in English and with empty
  // counts.
  ProbeRun run = run_probe(iso, {probe_call("ui_language"), probe_call("get_task_counts")},
                           {{"HOME", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.answers, (std::vector<std::string>{ok_line(R"("en")"), ok_line("{}")}));
}

}  // namespace
}  // namespace qmr::testing
