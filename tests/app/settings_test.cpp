// The settings, the language, the snapshot seam, the task counts and the name check as the
// pages reach them, and what settings.json holds afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/app/probe.h"

namespace qmr::testing {
namespace {

// This path holds for runs that leave HOME and XDG_DATA_HOME as they are in the isolated setup.
// AFailedSaveAnswersItsTextAndChangesNothing sets XDG_DATA_HOME itself and therefore builds its
// own path.
std::string settings_file(const Isolated& iso) {
  return iso.home() + "/.local/share/dev.quillmere.app/settings.json";
}

// All three go together, because one left set would still give the app a place: QMR_PROJECTS_DIR
// names the projects folder directly and XDG_DATA_HOME moves the folder of settings.json. Tests
// copy this list before they add a language to it.
const EnvChanges kNoHome = {{"HOME", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}, {"QMR_PROJECTS_DIR", kUnsetEnv}};

// The refusals go through one app run, so a call that is refused must also leave the app able to
// answer the next one. Answers come back in the order of the calls and are matched to the cases by
// index.
TEST(AppArguments, MissingAndMistypedArgumentsInlineSyncAndSpawned) {
  Isolated iso;
  // Here want is the bare error text; err_line wraps it at the comparison. Keys are matched by
  // exact spelling, so "Theme" and "lang" count as missing. The check_name call with a list as
  // value leaves out what, yet its answer complains about value.
  struct Case {
    std::string cmd, args, want;
  } cases[] = {
      // inline
      {"get_snapshot", "{}", "command get_snapshot missing required key includeGithub"},
      {"get_snapshot", R"({"includeGithub":"true"})",
       "invalid args `includeGithub` for command `get_snapshot`: invalid type: string \"true\", expected a boolean"},
      {"set_notifications_enabled", R"({"enabled":1})",
       "invalid args `enabled` for command `set_notifications_enabled`: invalid type: integer `1`, expected a boolean"},
      {"set_welcome_seen", R"({"seen":null})",
       "invalid args `seen` for command `set_welcome_seen`: invalid type: null, expected a boolean"},
      {"set_language", R"({"lang":"de"})", "command set_language missing required key language"},
      // sync
      {"check_name", R"({"what":"name"})", "command check_name missing required key value"},
      {"check_name", R"({"value":"x","what":5})",
       "invalid args `what` for command `check_name`: invalid type: integer `5`, expected a string"},
      {"check_name", R"({"value":["x"]})",
       "invalid args `value` for command `check_name`: invalid type: sequence, expected a string"},
      {"set_show_dock_icon", "{}", "command set_show_dock_icon missing required key enabled"},
      {"set_theme", R"({"Theme":"dark"})", "command set_theme missing required key theme"},
      // spawned: answered from the worker before anything runs
      {"get_tasks", "{}", "command get_tasks missing required key repo"},
      {"get_tasks", R"({"repo":false})",
       "invalid args `repo` for command `get_tasks`: invalid type: boolean `false`, expected a string"},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(probe_call(c.cmd, c.args));
  // One call that succeeds closes the list. It shows that the app still answers after the
  // refusals, and that reading the settings does not create settings.json, which the last check
  // relies on. Its answer is counted but not compared.
  calls.push_back(probe_call("get_settings"));
  ProbeRun run = run_probe(iso, calls);
  // The extra one is the closing get_settings. The count has to be asserted before the loop, which
  // indexes answers by case and would read past the end of a shorter list.
  ASSERT_EQ(run.answers.size(), std::size(cases) + 1) << run.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.answers[i], err_line(cases[i].want)) << cases[i].cmd;
  // A refused set_theme or set_language must not announce a change to the pages, as the accepted
  // ones do in SettersStoreTheirValueAndFollowUp.
  EXPECT_TRUE(run.events.empty());
  // Nothing was written by a call whose arguments failed.
  EXPECT_FALSE(std::filesystem::exists(settings_file(iso)));
}

TEST(AppSnapshot, NoProjectsAndNoProjectsFolder) {
  Isolated iso;
  // An existing but empty folder is the first situation; the run with QMR_PROJECTS_DIR set to a
  // path that was not created is the second. Both have to give the same empty lists.
  make_dirs(iso.path("projects"));
  ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})"),
                                 probe_call("get_snapshot", R"({"includeGithub":true})")});
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  // The raw strings use the delimiter re because the pattern itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string. The one group captures projects_dir,
  // and generated_at is held to its form since its value moves with the clock.
  std::regex shape(R"re(\{"ok":\{"generated_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","github":\{"checked":false,"error":null\},)re"
                   R"re("projects_dir":"([^"]*)","projects":\[\],"configured":\[\],"unconfigured":\[\],"claude_md_above":\[\]\}\})re");
  // A match result keeps iterators into the string it was made from, so m is read while
  // run.answers is alive and unchanged. The match on the second run overwrites it.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.answers[0], m, shape)) << run.answers[0];
  EXPECT_EQ(m[1], iso.path("projects"));
  // A projects folder that is not there is no failure.
  ProbeRun absent = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")},
                              {{"QMR_PROJECTS_DIR", iso.path("nowhere")}});
  // With at(0) a run without answers throws, which fails the test, where plain indexing would be
  // undefined. regex_match needs the entire line to fit, so an additional field in the answer
  // fails here too.
  EXPECT_TRUE(std::regex_match(absent.answers.at(0), m, shape)) << absent.answers.at(0);

  // Without a home folder the snapshot is refused as a whole, unlike the absent projects folder
  // above, which counts as empty. Comparing the complete list also checks that there is exactly
  // one answer.
  ProbeRun en = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, kNoHome);
  EXPECT_EQ(en.answers, (std::vector<std::string>{err_line(
                            "quillmere cannot find a home folder for this user, so it has nowhere to keep your "
                            "projects — start it from your normal user account")}));
  EnvChanges german = kNoHome;
  german.emplace_back("LANGUAGE", "de");
  ProbeRun de = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, german);
  EXPECT_EQ(de.answers, (std::vector<std::string>{err_line(
                            "quillmere findet für diesen Benutzer keinen Benutzerordner und hat deshalb keinen Platz "
                            "für deine Projekte – starte es mit deinem normalen Benutzerkonto.")}));
}

// The length cases pin the limit and its unit: 128 letters pass and 129 are refused, while 100
// times é is reported as 200, because é takes two bytes in UTF-8 and bytes are counted. That last
// name also shows that length is judged before the letters, as é alone would be refused for not
// being allowed.
TEST(AppNames, CheckNameAndTaskCounts) {
  Isolated iso;
  // The args become the check_name arguments, and want is the full answer line. The last entry
  // differs: its args are empty because it holds the answer expected from get_task_counts, so it
  // has to stay last. In "x\ny" the raw string keeps the JSON escape, and the app receives a real
  // line feed.
  struct Case {
    std::string args, want;
  } cases[] = {
      {R"({"value":"","what":"name"})", err_line("name must not be empty")},
      {R"({"value":"dev-2","what":"name"})", ok_line("null")},
      {R"({"value":"a.b..c.","what":"name"})", ok_line("null")},
      {R"({"value":".hidden","what":"repository"})", err_line("repository must not start with a dot: \".hidden\"")},
      {R"({"value":"a b","what":"claim name"})",
       err_line("claim name contains ' ', which is not allowed — only letters, digits, '-', '_' and '.'")},
      {R"({"value":"x\ny","what":"name"})",
       err_line("name contains '\\n', which is not allowed — only letters, digits, '-', '_' and '.'")},
      {R"({"value":"café","what":"name"})",
       err_line("name contains 'é', which is not allowed — only letters, digits, '-', '_' and '.'")},
      {R"({"value":")" + std::string(128, 'a') + R"(","what":"name"})", ok_line("null")},
      {R"({"value":")" + std::string(129, 'a') + R"(","what":"name"})", err_line("name is too long (129 characters)")},
      {R"({"value":")" + [] { std::string s; for (int i = 0; i < 100; ++i) s += "é"; return s; }() +
           R"(","what":"name"})",
       err_line("name is too long (200 characters)")},
      {"", ok_line("{}")},  // get_task_counts before any count
  };
  std::vector<std::string> calls;
  // Stopping one short leaves out the closing entry, whose call is added by hand below. The eleven
  // entries thus give ten check_name calls and one get_task_counts, and indexes still line up.
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) calls.push_back(probe_call("check_name", cases[i].args));
  calls.push_back(probe_call("get_task_counts"));
  ProbeRun run = run_probe(iso, calls);
  ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.answers[i], cases[i].want) << cases[i].args;

  EnvChanges german = {{"LANGUAGE", "de"}};
  // The word in what chooses the German subject: "name" becomes "Der Name" and "repository"
  // becomes "Der Projektname". A word without a translation, such as "some subject", is put into
  // the sentence unchanged.
  ProbeRun de = run_probe(iso,
                          {probe_call("check_name", R"({"value":"","what":"name"})"),
                           probe_call("check_name", R"({"value":".x","what":"repository"})"),
                           probe_call("check_name", R"({"value":"a/b","what":"some subject"})")},
                          german);
  EXPECT_EQ(de.answers,
            (std::vector<std::string>{
                err_line("Der Name darf nicht leer sein"),
                err_line("Der Projektname darf nicht mit einem Punkt beginnen: \".x\""),
                err_line("some subject enthält '/', das ist nicht erlaubt – nur Buchstaben, Ziffern, „-“, „_“ und „.“")}));
}

// A name that becomes a word of qmr's command lines never begins with a dash, and a
// project's name needs a tmux session no other project and no terminal view has.
TEST(AppNames, ArgumentsAndSessionNamesAreRefusedWithTheReason) {
  Isolated iso;
  // A bare folder is enough to make web.app count as a project here; no repository is needed. Its
  // dot turns into an underscore in the tmux session name, so web.app holds the session
  // qmr-web_app and the new name web_app would collide with it.
  make_dirs(iso.path("projects/web.app"));
  // Which rules apply depends on what as well as on value. "-2" is refused as a name while "---"
  // is accepted as a window label, and the project web.app may be checked against itself without
  // colliding with its own session.
  struct Case {
    std::string args, want;
  } cases[] = {
      {R"({"value":"-n","what":"repository"})", err_line("repository must not start with a dash: \"-n\"")},
      {R"({"value":"list","what":"repository"})",
       err_line("repository must not be one of quillmere's command words: \"list\"")},
      {R"({"value":"web_app","what":"repository"})",
       err_line("repository \"web_app\" would share the tmux session qmr-web_app with the project web.app — choose "
                "another name")},
      {R"({"value":"app-terminal-view","what":"repository"})",
       err_line("repository \"app-terminal-view\" would get the tmux session qmr-app-terminal-view, which quillmere "
                "keeps for its terminal view — choose another name")},
      {R"({"value":"web.app","what":"repository"})", ok_line("null")},  // the project's own session
      {R"({"value":"-2","what":"name"})", err_line("name must not start with a dash: \"-2\"")},
      {R"({"value":"-x","what":"role"})", err_line("role must not start with a dash: \"-x\"")},
      {R"({"value":"--repo","what":"claim name"})", err_line("claim name must not start with a dash: \"--repo\"")},
      {R"({"value":"---","what":"window label"})", ok_line("null")},  // the label of a member without a role
  };
  std::vector<std::string> calls;
  for (const Case& c : cases) calls.push_back(probe_call("check_name", c.args));
  ProbeRun run = run_probe(iso, calls);
  ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.answers[i], cases[i].want) << cases[i].args;

  // The same isolated setup is used again, so the folder web.app made above is still there for
  // web_app to collide with.
  ProbeRun de = run_probe(iso,
                          {probe_call("check_name", R"({"value":"web_app","what":"repository"})"),
                           probe_call("check_name", R"({"value":"app-terminal-view","what":"repository"})")},
                          {{"LANGUAGE", "de"}});
  EXPECT_EQ(de.answers,
            (std::vector<std::string>{
                err_line("Der Projektname \"web_app\" teilte sich die tmux-Sitzung qmr-web_app mit dem Projekt web.app "
                         "– wähle einen anderen Namen"),
                err_line("Der Projektname \"app-terminal-view\" bekäme die tmux-Sitzung qmr-app-terminal-view, die "
                         "quillmere für seine Terminalansicht braucht – wähle einen anderen Namen")}));
}

// The cases fix the order of precedence: a language stored in settings.json beats LANGUAGE,
// LANGUAGE beats LC_ALL, and the locale decides when LANGUAGE is unset. In "en:de" the first entry
// wins, even against a German LC_ALL, and de_AT counts as German just as de_DE does.
TEST(AppLanguage, StartLanguageFromTheLanguageListAndTheSetting) {
  Isolated iso;
  struct Case {
    EnvChanges env;
    std::string file;  // settings.json, or empty for none
    std::string want;
  } cases[] = {
      {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}}, "", R"("de")"},
      {{{"LANGUAGE", "en:de"}, {"LC_ALL", "de_DE.UTF-8"}}, "", R"("en")"},
      {{{"LANGUAGE", kUnsetEnv}, {"LC_ALL", "de_AT.UTF-8"}}, "", R"("de")"},
      {{{"LANGUAGE", kUnsetEnv}, {"LANG", "de_DE.UTF-8"}}, "", R"("de")"},
      {{{"LANGUAGE", "de"}}, R"({"notificationsEnabled":true,"showDockIcon":true,"language":"en"})", R"("en")"},
      {{{"LANGUAGE", "en"}}, R"({"notificationsEnabled":true,"showDockIcon":true,"language":"de"})", R"("de")"},
      {{{"LANGUAGE", "de"}}, R"({"notificationsEnabled":true,"showDockIcon":true,"language":"DE"})", R"("de")"},
  };
  for (const auto& c : cases) {
    // The cases share one home folder, so a file written for an earlier case would otherwise
    // decide a later one. Removing a file that does not exist is no error, which covers the first
    // cases.
    std::filesystem::remove(settings_file(iso));
    if (!c.file.empty()) {
      // No app has created the data folder at this point, so it has to be made before the file can
      // be written into it.
      make_dirs(iso.home() + "/.local/share/dev.quillmere.app");
      write_file(settings_file(iso), c.file);
    }
    // The language is asked for twice, with the default third argument and with "settings", and
    // both have to get the same answer.
    ProbeRun run = run_probe(iso, {probe_call("ui_language"), probe_call("ui_language", "{}", "settings")}, c.env);
    EXPECT_EQ(run.answers, (std::vector<std::string>{ok_line(c.want), ok_line(c.want)})) << c.file;
  }
}

// The calls build on each other within one run, so their order matters. Between them they show
// that a theme that is not a string falls back to "system" instead of failing, and that error
// texts follow a language change at once.
TEST(AppSettings, SettersStoreTheirValueAndFollowUp) {
  Isolated iso;
  ProbeRun run = run_probe(
      iso, {
               probe_call("probe_shell"),  // what the start recorded
               probe_call("get_settings_problem"),
               probe_call("set_theme", R"({"theme":"light"})"),
               probe_call("set_theme", R"({"theme":42})"),
               probe_call("set_notifications_enabled", R"({"enabled":false})", "settings"),
               probe_call("set_welcome_seen", R"({"seen":false})"),
               probe_call("set_show_dock_icon", R"({"enabled":false})"),
               probe_call("set_language", R"({"language":"de"})"),
               probe_call("ui_language"),
               probe_call("set_language", R"({"language":"de"})"),
               probe_call("check_name", R"({"value":"","what":"name"})"),
               probe_call("set_language", R"({"language":"DE"})"),
               probe_call("probe_shell"),
               probe_call("get_settings", "{}", "settings"),
           });
  ASSERT_EQ(run.code, 0) << run.err;
  // Erasing the first element of an empty vector is undefined, so an empty run has to stop here.
  // The line taken off is the answer to the first probe_shell, whose content does not matter to
  // this test.
  ASSERT_FALSE(run.lines.empty());
  run.lines.erase(run.lines.begin());
  // Lines are compared rather than answers because they hold events and answers in the order they
  // came out: an event stands before the answer to its setter. Setting "de" a second time sends
  // the event again but leaves no second pair of menu calls in the later probe_shell answer.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                ok_line("null"),
                R"({"event":"quillmere://theme","target":null,"payload":"light"})",
                ok_line("null"),
                R"({"event":"quillmere://theme","target":null,"payload":"system"})",
                ok_line("null"),
                ok_line("null"),
                ok_line("null"),
                ok_line("null"),
                R"({"event":"quillmere://language","target":null,"payload":"de"})",
                ok_line(R"("de")"),
                ok_line(R"("de")"),
                R"({"event":"quillmere://language","target":null,"payload":"de"})",
                ok_line(R"("de")"),
                err_line("Der Name darf nicht leer sein"),
                // "DE" is no language word: it is stored as auto, and LANGUAGE=en decides.
                R"({"event":"quillmere://language","target":null,"payload":"en"})",
                ok_line(R"("en")"),
                // Each change of language re-titles the app menu and the tray's items.
                ok_line(R"([{"call":"set_skip_taskbar","label":"main","skip":true},)"
                        R"({"call":"set_app_menu","items":["quillmere-app","Einstellungen…","Ablage","Bearbeiten",)"
                        R"("Darstellung","Fenster","Hilfe","Erste Schritte"]},)"
                        R"({"call":"set_tray_menu","items":["quillmere öffnen","Beenden"]},)"
                        R"({"call":"set_app_menu","items":["quillmere-app","Settings…","File","Edit","View",)"
                        R"("Window","Help","Getting Started"]},)"
                        R"({"call":"set_tray_menu","items":["Open quillmere","Quit"]}])"),
                ok_line(R"({"notificationsEnabled":false,"showDockIcon":false,"credentials":[],"projectCredentials":{},)"
                        R"("firstRun":null,"lastUpdateCheck":null,"firstProjectLater":false,"language":"auto",)"
                        R"("theme":"system","welcomeSeen":false,"projectIdentities":{}})"),
            }));
  // The file is compared byte for byte, including the two-space indent and the missing line feed
  // at the end. It holds "auto" for the refused word "DE", not the "en" that was worked out from
  // the environment.
  EXPECT_EQ(read_file(settings_file(iso)),
            "{\n  \"notificationsEnabled\": false,\n  \"showDockIcon\": false,\n  \"credentials\": [],\n"
            "  \"projectCredentials\": {},\n  \"firstRun\": null,\n  \"lastUpdateCheck\": null,\n"
            "  \"firstProjectLater\": false,\n  \"language\": \"auto\",\n  \"theme\": \"system\",\n"
            "  \"welcomeSeen\": false,\n  \"projectIdentities\": {}\n}");
}

TEST(AppSettings, UnreadableFileIsReportedThenMovedAsideByTheFirstSave) {
  Isolated iso;
  make_dirs(iso.home() + "/.local/share/dev.quillmere.app");
  // The text is well-formed JSON but lacks the required notificationsEnabled. Its length is 39
  // characters, and the gap is noticed at the closing brace, which is where column 39 in the
  // expected message comes from.
  write_file(settings_file(iso), R"({"showDockIcon": true, "theme": "dark"})");
  ProbeRun run = run_probe(iso, {probe_call("get_settings_problem", "{}", "settings"),
                                 probe_call("get_settings"),
                                 probe_call("get_settings_problem"),
                                 probe_call("set_welcome_seen", R"({"seen":true})"),
                                 probe_call("get_settings_problem")});
  ASSERT_EQ(run.answers.size(), 5u) << run.err;
  EXPECT_EQ(run.answers[0], ok_line(R"("missing field `notificationsEnabled` at line 1 column 39")"));
  // The "dark" in the file is not picked out of it: a file that cannot be read in full yields the
  // defaults as a whole.
  EXPECT_TRUE(run.answers[1].find(R"("theme":null)") != std::string::npos) << run.answers[1];
  // Asking for the problem does not clear it, and neither does reading the settings. It goes away
  // with the save that follows.
  EXPECT_EQ(run.answers[2], run.answers[0]);
  EXPECT_EQ(run.answers[3], ok_line("null"));
  EXPECT_EQ(run.answers[4], ok_line("null"));
  // The user's text survives unchanged under the .bad name, so nothing written by hand is lost
  // when the defaults and the new value replace it.
  EXPECT_EQ(read_file(settings_file(iso) + ".bad"), R"({"showDockIcon": true, "theme": "dark"})");
  EXPECT_TRUE(read_file(settings_file(iso)).find("\"welcomeSeen\": true") != std::string::npos);
}

TEST(AppSettings, PrivateDataFolderAndFileAndTwoAppsSaveSideBySide) {
  Isolated iso;
  const std::string dir = iso.home() + "/.local/share/dev.quillmere.app";
  // The apps inherit a umask that would make both readable to others.
  const mode_t umask_before = ::umask(022);
  // Two apps on one data folder, each saving over and over, started together: every save
  // of each is taken.
  std::vector<std::string> calls;
  // The values alternate, false for even i and true for odd, so consecutive saves of one app
  // differ. Two apps with 40 calls each make 80 saves on the same file.
  for (int i = 0; i < 40; ++i) calls.push_back(probe_call("set_welcome_seen", i % 2 ? R"({"seen":true})" : R"({"seen":false})"));
  std::vector<std::thread> apps;
  // Both elements exist before the threads start, so the vector never reallocates under them. Each
  // lambda captures a reference to its own element, and the threads share nothing else that they
  // write.
  std::vector<ProbeRun> runs(2);
  for (auto& run : runs) apps.emplace_back([&] { run = run_probe(iso, calls); });
  // Joining has to come before the umask is put back: it belongs to the whole process, and both
  // apps are started from these threads and inherit it.
  for (auto& app : apps) app.join();
  ::umask(umask_before);
  for (const auto& run : runs) {
    ASSERT_EQ(run.answers.size(), calls.size()) << run.err;
    for (const auto& answer : run.answers) EXPECT_EQ(answer, ok_line("null"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type. Under umask 022 an
  // ordinary folder would come out as 0755 and an ordinary file as 0644, so 0700 and 0600 show
  // that the app sets them itself.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(settings_file(iso).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // After both apps have finished, no temporary, lock or .bad file may remain beside the settings.
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

TEST(AppSettings, AFailedSaveAnswersItsTextAndChangesNothing) {
  Isolated iso;
  // settings.json fits the system's path limit, a temporary sibling's longer name does not.
  const std::string data_home = make_deep_dirs(iso.path("data"), PATH_MAX - 1 - std::string("/dev.quillmere.app/settings.json").size());
  // The lengths are chosen so that this path has PATH_MAX - 1 characters. With Linux's 4096,
  // data_home is asked to have 4063, and the 32 of the part added here make 4095, which leaves
  // room for the terminating null.
  const std::string file = data_home + "/dev.quillmere.app/settings.json";
  make_dirs(data_home + "/dev.quillmere.app");
  write_file(file, R"({"notificationsEnabled": true, "showDockIcon": true, "theme": "dark"})");
  ProbeRun run = run_probe(iso, {probe_call("set_theme", R"({"theme":"light"})"),
                                 probe_call("set_language", R"({"language":"de"})"),
                                 probe_call("ui_language"), probe_call("get_settings")},
                           {{"XDG_DATA_HOME", data_home}});
  ASSERT_EQ(run.lines.size(), 4u) << run.err;  // no event
  // Error 36 is ENAMETOOLONG on Linux. The answer names settings.json, although the name that was
  // too long is the temporary one.
  EXPECT_EQ(run.lines[0], err_line("settings.json: File name too long (os error 36)"));
  EXPECT_EQ(run.lines[1], err_line("settings.json: File name too long (os error 36)"));
  // A failed save must not leave the new value in memory either: the language is still English
  // here, and the next answer still holds the theme read from the file.
  EXPECT_EQ(run.lines[2], ok_line(R"("en")"));
  EXPECT_TRUE(run.lines[3].find(R"("language":"auto","theme":"dark")") != std::string::npos) << run.lines[3];
  EXPECT_EQ(read_file(file), R"({"notificationsEnabled": true, "showDockIcon": true, "theme": "dark"})");

  // The second way to fail has no folder at all. The loop runs it in both languages, and
  // get_settings still answers, with welcomeSeen as it was before the refused call.
  for (const char* lang : {"en", "de"}) {
    EnvChanges env = kNoHome;
    env.emplace_back("LANGUAGE", lang);
    ProbeRun none = run_probe(iso, {probe_call("set_welcome_seen", R"({"seen":true})"), probe_call("get_settings")}, env);
    ASSERT_EQ(none.lines.size(), 2u) << none.err;
    EXPECT_EQ(none.lines[0], err_line(std::string(lang) == "de" ? "Kein Ordner für settings.json"
                                                                 : "no folder for settings.json"));
    EXPECT_TRUE(none.lines[1].find(R"("welcomeSeen":false)") != std::string::npos);
  }
}

}  // namespace
}  // namespace qmr::testing
