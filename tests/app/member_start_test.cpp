// Starting a member from the app: the built qmr starts it on a private tmux server with a
// fake agent tool; the key choice is checked against a fake keychain and remembered per
// project in settings.json.
#include <gtest/gtest.h>

#include <climits>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"

namespace qmr::testing {
namespace {

namespace fs = std::filesystem;

// Drives start_agent end to end: the app checks the arguments and the key choice, hands the start
// to the built qmr, and qmr opens a tmux window running a fake agent. The fixture prepares a
// repository, a tools file, a file-based keyring and settings.json, and probe() points the app at
// them. Results are read from the answers, the pane's start command, the agent's report and
// settings.json. Each test must write its settings before it calls probe(), because each probe run
// is a new start of the app. The file's exact bytes tell whether the app rewrote it.
std::string start_call(std::string_view repo, std::string_view role, std::string_view suffix_json,
                       std::string_view credential_json) {
  // Repo and role are quoted here, but suffix and credential are inserted as finished JSON. That
  // lets callers send null, an empty string or an object with extra fields.
  return probe_call("start_agent", R"({"repo":)" + json::quoted(repo) + R"(,"role":)" + json::quoted(role) +
                                       R"(,"suffix":)" + std::string(suffix_json) + R"(,"credential":)" +
                                       std::string(credential_json) + "}");
}

// A refused start is still an "ok" answer, with success false and a message for the person. Only
// malformed arguments come back as an error line.
std::string reply(bool success, std::string_view message) {
  return ok_line(std::string(R"({"success":)") + (success ? "true" : "false") + R"(,"message":)" +
                 json::quoted(message) + "}");
}

// Ends inside an open object; settings() adds the rest. The three labels stand for three states of
// the keyring made in SetUp: "work" has its API_KEY, "gone" has no entry, and "other" has an entry
// under a different variable.
const std::string kSettingsStart =
    R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[)"
    R"({"label":"work","variable":"API_KEY","vendor":"anthropic","check":{"state":"not_checked"},"checkedAt":0},)"
    R"({"label":"gone","variable":"API_KEY","vendor":"anthropic","check":{"state":"not_checked"},"checkedAt":0},)"
    R"({"label":"other","variable":"API_KEY","vendor":"anthropic","check":{"state":"not_checked"},"checkedAt":0}],)";

// A project "app" on main whose AGENTS.md lists a test command, the fake agent as the
// agent tool, and a fake keychain that both the app and qmr ask.
class AppMemberStart : public ::testing::Test {
 protected:
  void SetUp() override {
    init_repo(iso, repo);
    commit_file(iso, repo, "AGENTS.md", "# App\n\n## Test commands\n\n    make test\n", "first");
    make_dirs(iso.path("projects"));
    // The project is a link to the repository, so the worktrees of "app" are looked for under
    // `repo`.
    fs::create_symlink(repo, iso.path("projects/app"));
    const std::string agent = install_fake(iso, "fake-agent", "fake-agent");
    keychain = install_fake(iso, "fake-secret-tool", "secret-tool");
    // One line defines the tool "claude" as the fake agent. The words in braces are left as they
    // are for qmr to fill in.
    write_file(iso.path("tools"),
               "claude " + agent + " --settings {settings} --append-system-prompt-file {context} verified:test\n");
    // The first tuple spells out its type so that the others can use plain braces. The fake
    // keyring is a folder per service with a file per account. The reviewer entry belongs to no
    // label in settings.json.
    for (const auto& [service, account, value] :
         {std::tuple{"quillmere-cred-work", "API_KEY", "s3cr3t\n"}, {"quillmere-cred-other", "OTHER_KEY", "x\n"},
          {"quillmere-reviewer", "reviewer", "tok\n"}}) {
      make_dirs(keyring + "/" + service);
      write_file(keyring + "/" + service + "/" + account, value);
    }
    make_dirs(data_dir);
  }

  // Replaces the whole file. Both parameters are JSON objects as text, the first from project to
  // label and the second from project to commit identity.
  void settings(const std::string& project_credentials, const std::string& identities = "{}") {
    write_file(settings_file, kSettingsStart + R"("projectCredentials":)" + project_credentials +
                                  R"(,"projectIdentities":)" + identities + "}\n");
  }

  ProbeRun probe(const std::vector<std::string>& calls, EnvChanges extra = {}) {
    EnvChanges env = {{"QMR_APP_CLI", qmr_binary()},
                      {"QMR_APP_KEYCHAIN_TOOL", keychain},
                      {"FAKE_KEYRING", keyring}};
    // Appended last so that a test can replace one of the values above, as the one with the
    // missing keychain tool does.
    env.insert(env.end(), extra.begin(), extra.end());
    return run_probe(iso, calls, env);
  }

  // The start command of the window's pane.
  std::string pane_command(const std::string& window) {
    // The equals signs make tmux match session and window names exactly; without them it would
    // also accept the beginning of a name.
    return iso.run({"tmux", "-u", "display-message", "-p", "-t", "=qmr-app:=" + window, "#{pane_start_command}"}).out;
  }

  // Must stay the first member, because the initialisers of the paths below call it.
  Isolated iso;
  std::string repo = iso.path("repos/app");
  std::string keyring = iso.path("keyring");
  // Empty until SetUp has installed the fake tool.
  std::string keychain;
  std::string data_dir = iso.home() + "/.local/share/dev.quillmere.app";
  std::string settings_file = data_dir + "/settings.json";
};

TEST_F(AppMemberStart, StartsMembersAndRemembersOnlyAChoiceThePersonMade) {
  // "zeta" is a project that is not started here; its entry shows that the other choices survive
  // each write. The identity for "app" should reach the member's environment.
  settings(R"({"zeta":"work"})", R"({"app":{"name":"Ann","email":"ann@example.com"}})");
  const std::string started = "started in tmux session qmr-app — attach with: qmr attach app";
  const std::string report = iso.path("agent-report");
  // The unknown field "extra" in the choice is ignored. The suffix "2" turns up again in the
  // worktree app-developer-2 and the window DEV·2.
  ProbeRun run = probe({start_call("app", "developer", R"("2")", R"({"kind":"label","label":"work","extra":1})"),
                        probe_call("get_snapshot", R"({"includeGithub":false})")},
                       {{"FAKE_AGENT_REPORT", report}});
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  EXPECT_EQ(run.answers[0], reply(true, started));
  const std::string remembered = read_file(settings_file);
  // The app writes its settings indented, so this text depends on the exact spaces. "app" has been
  // added beside "zeta".
  EXPECT_NE(remembered.find(R"("projectCredentials": {
    "app": "work",
    "zeta": "work"
  })"),
            std::string::npos)
      << remembered;
  // The member the start made is in the snapshot, its window running the agent.
  EXPECT_NE(run.answers[1].find(R"({"worktree":"app-developer-2","window_label":"DEV·2","role":"Developer",)"
                                R"("role_key":"developer","suffix":"2","branch":)"),
            std::string::npos)
      << run.answers[1];
  EXPECT_NE(run.answers[1].find(R"("running":1,)"), std::string::npos) << run.answers[1];
  // The pane's command carries the label and not the key.
  EXPECT_NE(pane_command("DEV·2").find(" credential-exec work -- "), std::string::npos) << pane_command("DEV·2");
  // The member got the key and the project's commit identity.
  for (int i = 0; i < 100 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The agent writes its report in its own time, so the loop above waits for the file, at most 100
  // times 50 ms, which is 5 seconds.
  const std::string seen = read_file(report);
  EXPECT_NE(seen.find("env: API_KEY=s3cr3t\n"), std::string::npos) << seen;
  // Starts at the equals sign, so the check does not depend on which variable carries the address.
  EXPECT_NE(seen.find("=ann@example.com\n"), std::string::npos) << seen;

  // "remembered" uses the project's label and never rewrites settings.json (a file the app
  // writes has no final line break: it is still the one written here).
  write_file(settings_file, remembered + "\n");
  // A null suffix gives a window without a number, here REV.
  ProbeRun again = probe({start_call("app", "reviewer", "null", R"({"kind":"remembered"})")});
  ASSERT_EQ(again.answers.size(), 1u) << again.err;
  EXPECT_EQ(again.answers[0], reply(true, started));
  // A rewrite by the app would drop the line break added above, so equal bytes mean that the file
  // was left alone.
  EXPECT_EQ(read_file(settings_file), remembered + "\n");
  EXPECT_NE(pane_command("REV").find(" credential-exec work -- "), std::string::npos) << pane_command("REV");

  // The same label chosen again is already remembered: nothing is written either.
  ProbeRun same = probe({start_call("app", "developer", R"("3")", R"({"kind":"label","label":"work"})")});
  EXPECT_EQ(same.answers, std::vector<std::string>{reply(true, started)}) << same.err;
  EXPECT_EQ(read_file(settings_file), remembered + "\n");

  // "none" forgets the project's choice once the member has started, and hands over no key.
  ProbeRun none = probe({start_call("app", "maintainer", "null", R"({"kind":"none"})")},
                        {{"QMR_CREDENTIAL", "work"}});
  // QMR_CREDENTIAL names a label in the app's own environment here. The choice "none" has to win
  // over it, which the pane command below shows.
  EXPECT_EQ(none.answers, std::vector<std::string>{reply(true, started)}) << none.err;
  // Only the entry of "app" is gone.
  const std::string forgotten = read_file(settings_file);
  EXPECT_NE(forgotten.find(R"("projectCredentials": {
    "zeta": "work"
  })"),
            std::string::npos)
      << forgotten;
  // Needed before the next check: an empty command would not contain the label either, and that
  // check would pass without any member.
  EXPECT_NE(pane_command("MNT"), "");
  EXPECT_EQ(pane_command("MNT").find("credential-exec work"), std::string::npos) << pane_command("MNT");
}

TEST_F(AppMemberStart, EveryRefusalInBothLanguagesRunsNothingAndKeepsTheChoice) {
  // "stale" remembers a label that settings.json does not list, so the choice "remembered" can
  // fail for an unknown key too.
  const std::string kept = R"({"app":"work","stale":"ghost"})";
  settings(kept);
  const std::string before = read_file(settings_file);
  // The rows begin with project, role and member names the app turns down, go on to badly formed
  // labels, and end with well-formed labels whose key is unknown, missing from the keychain or
  // stored under another variable.
  struct Case {
    std::string call, en, de;
  } cases[] = {
      {start_call("", "developer", "null", R"({"kind":"none"})"), "repository must not be empty",
       "Der Projektname darf nicht leer sein"},
      {start_call("app", "dev elop", "null", R"({"kind":"none"})"),
       "role contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'",
       "Die Rolle enthält ' ', das ist nicht erlaubt – nur Buchstaben, Ziffern, „-“, „_“ und „.“"},
      {start_call("app", "developer", R"("")", R"({"kind":"none"})"), "name must not be empty",
       "Der Name darf nicht leer sein"},
      {start_call("list", "developer", "null", R"({"kind":"none"})"),
       "repository must not be one of quillmere's command words: \"list\"",
       "Der Projektname darf keines der Befehlswörter von quillmere sein: \"list\""},
      {start_call("-app", "developer", "null", R"({"kind":"none"})"),
       "repository must not start with a dash: \"-app\"",
       "Der Projektname darf nicht mit einem Bindestrich beginnen: \"-app\""},
      {start_call("app", "developer", "null", R"({"kind":"label","label":"-w"})"),
       "label must not start with '-': \"-w\"", "Die Bezeichnung darf nicht mit „-“ beginnen: \"-w\""},
      {start_call("app", "developer", "null", R"({"kind":"label","label":""})"), "label must not be empty",
       "Die Bezeichnung darf nicht leer sein"},
      {start_call("app", "developer", "null", R"({"kind":"label","label":"ghost"})"),
       "there is no API key named 'ghost' — add it under Settings",
       "Es gibt keinen API-Schlüssel „ghost“ – füge ihn unter Einstellungen hinzu"},
      {start_call("stale", "developer", "null", R"({"kind":"remembered"})"),
       "there is no API key named 'ghost' — add it under Settings",
       "Es gibt keinen API-Schlüssel „ghost“ – füge ihn unter Einstellungen hinzu"},
      {start_call("app", "developer", "null", R"({"kind":"label","label":"gone"})"),
       "the API key 'gone' is missing from the keychain — add it again under Settings",
       "Der API-Schlüssel „gone“ fehlt im Schlüsselbund – füge ihn unter Einstellungen erneut hinzu"},
      {start_call("app", "developer", "null", R"({"kind":"label","label":"other"})"),
       "the API key 'other' cannot be used — another entry under this label holds OTHER_KEY",
       "Der API-Schlüssel „other“ ist nicht nutzbar – ein anderer Eintrag unter dieser Bezeichnung enthält OTHER_KEY"},
  };
  for (const char* language : {"en", "de"}) {
    std::vector<std::string> calls;
    for (const auto& c : cases) calls.push_back(c.call);
    // All rows share one run per language, so a refusal must not disturb the calls after it.
    ProbeRun run = probe(calls, {{"LANGUAGE", language}});
    ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
    // `language` is a plain char pointer, so one side is made a std::string to compare the text
    // and not the addresses.
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(run.answers[i], reply(false, language == std::string("en") ? cases[i].en : cases[i].de)) << cases[i].call;
  }
  // Nothing ran: no session, no worktree; the choices stand as they were.
  EXPECT_FALSE(fs::exists(repo + "/.worktrees"));
  // Comparing the whole file shows that neither the "none" rows nor the failed labels touched the
  // remembered choices.
  EXPECT_EQ(read_file(settings_file), before);

  // A keychain tool that cannot be run.
  ProbeRun broken = probe({start_call("app", "developer", "null", R"({"kind":"remembered"})")},
                          {{"QMR_APP_KEYCHAIN_TOOL", iso.path("no-such-tool")}});
  ASSERT_EQ(broken.answers.size(), 1u) << broken.err;
  // The project's remembered "work" is resolved first, so the message can name it. The reason
  // after the last colon is left open.
  EXPECT_EQ(broken.answers[0].rfind(R"({"ok":{"success":false,"message":"could not check the API key 'work': could not run the keychain tool: )", 0), 0u)
      << broken.answers[0];

  // qmr refuses (a role it does not take): its refusal in the app's words, never the
  // tool's sentence, and a "none" choice is not remembered.
  for (const auto& [language, text] : {std::pair{"en", "quillmere could not do this."},
                                       std::pair{"de", "quillmere konnte das nicht ausführen."}}) {
    // "Dev" consists of allowed characters, so the app's own check lets it through and the refusal
    // comes from qmr.
    ProbeRun refused = probe({start_call("app", "Dev", "null", R"({"kind":"none"})")}, {{"LANGUAGE", language}});
    EXPECT_EQ(refused.answers, std::vector<std::string>{reply(false, text)}) << refused.err;
  }
  // A successful start with "none" would have removed the entry of "app", as the first test shows.
  // After a refused one it is still there.
  EXPECT_EQ(read_file(settings_file), before);
}

TEST_F(AppMemberStart, ArgumentsAndAChoiceThatCannotBeSaved) {
  // These calls fail while the arguments are being read, before a start is tried. Leaving out
  // suffix is an error, whereas null is a valid value for it; a number is not turned into text.
  struct Case {
    std::string args, want;
  } cases[] = {
      {R"({"repo":"app","role":"developer","suffix":null})", "command start_agent missing required key credential"},
      {R"({"repo":"app","role":"developer","credential":{"kind":"none"}})",
       "command start_agent missing required key suffix"},
      {R"({"repo":"app","role":"developer","suffix":2,"credential":{"kind":"none"}})",
       "invalid args `suffix` for command `start_agent`: invalid type: integer `2`, expected a string"},
      {R"({"repo":"app","role":"developer","suffix":null,"credential":{}})",
       "invalid args `credential` for command `start_agent`: missing field `kind`"},
      {R"({"repo":"app","role":"developer","suffix":null,"credential":{"kind":"all"}})",
       "invalid args `credential` for command `start_agent`: unknown variant `all`, expected one of `remembered`, "
       "`label`, `none`"},
      {R"({"repo":"app","role":"developer","suffix":null,"credential":{"kind":"label"}})",
       "invalid args `credential` for command `start_agent`: missing field `label`"},
      {R"({"repo":"app","role":"developer","suffix":null,"credential":"none"})",
       "invalid args `credential` for command `start_agent`: invalid type: string \"none\", expected internally "
       "tagged enum KeyChoice"},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(probe_call("start_agent", c.args));
  ProbeRun run = probe(calls);
  ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
  // Compared as error lines, unlike the refusals above that come as ok answers with success false.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.answers[i], err_line(cases[i].want)) << cases[i].args;
  EXPECT_FALSE(fs::exists(repo + "/.worktrees"));

  // The member starts, but settings.json cannot take the choice: the start stands, the
  // settings in memory stay as they were.
  // (settings.json fits the system's path limit, a temporary sibling's longer name does not)
  settings("{}");
  // PATH_MAX counts the closing NUL, hence the 1. The appended part is 32 characters long, so with
  // a PATH_MAX of 4096 the folder gets 4096 - 1 - 32 = 4063 characters and the path of
  // settings.json exactly 4095, the longest that fits.
  const std::string data_home =
      make_deep_dirs(iso.path("deep"), PATH_MAX - 1 - std::string("/dev.quillmere.app/settings.json").size());
  make_dirs(data_home + "/dev.quillmere.app");
  const std::string blocked_file = data_home + "/dev.quillmere.app/settings.json";
  // XDG_DATA_HOME moves the app to this folder, so the settings have to be copied there. Without
  // them the label "work" would be unknown and the start refused.
  write_file(blocked_file, read_file(settings_file));
  const std::string before = read_file(blocked_file);
  // Both calls go to the same run, so get_settings reports what the app holds in memory after the
  // failed save and not what a new start would read.
  ProbeRun blocked = probe({start_call("app", "developer", "null", R"({"kind":"label","label":"work"})"),
                            probe_call("get_settings")},
                           {{"XDG_DATA_HOME", data_home}});
  ASSERT_EQ(blocked.answers.size(), 2u) << blocked.err;
  // Success stays true because the member is running; only the message tells of the failed save.
  // The system's own error text follows the colon and is not compared.
  EXPECT_EQ(blocked.answers[0].rfind(R"({"ok":{"success":true,"message":"started, but the key choice was not )"
                                     R"(remembered — settings.json: )",
                                     0),
            0u)
      << blocked.answers[0];
  // Had the choice been kept in memory despite the failed save, "app" would be listed here.
  EXPECT_NE(blocked.answers[1].find(R"("projectCredentials":{})"), std::string::npos) << blocked.answers[1];
  EXPECT_EQ(read_file(blocked_file), before);
}

}  // namespace
}  // namespace qmr::testing
