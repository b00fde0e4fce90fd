/*
 * Checks how settings are parsed, rendered, loaded, saved and set aside, with real files in an
 * isolated folder where a test needs them. The reader tests feed text to parse_settings and
 * compare the resulting Settings or the exact error text; the writer tests compare whole strings,
 * and one of them parses its output again. The save tests take a SettingsState through
 * load_settings_into and change_settings and look at memory and disk after a step. Order matters
 * there: a load records a problem, and the next successful save moves the unreadable file aside
 * and clears it.
 */
#include "app/core/desktop/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include "app/core/texts/i18n.h"
#include "core/record.h"
#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// Turns a parse into one comparable string: the error text, or the marker "(read)" when parsing
// succeeds. A text that is unexpectedly accepted then shows as a plain mismatch for its row.
std::string problem_of(std::string_view text) {
  auto r = parse_settings(text);
  return r ? std::string("(read)") : r.error();
}

// Each result is compared with a whole Settings value, so a member that should have kept its
// default is checked as well as the one the row is about.
TEST(SettingsReader, LenientMembersAndDefaults) {
  struct Case {
    std::string_view text;
    Settings want;
  };
  // Only notificationsEnabled differs from the defaults here. The two-element array row expects
  // the same value, because the positions it leaves out keep their defaults.
  Settings quiet;
  quiet.notifications_enabled = false;
  Settings dark = Settings{};
  dark.theme = Theme::Dark;
  // No theme and System are different values: null leaves the theme unset, while 7 or "Dark" falls
  // back to System instead of failing the whole read.
  Settings system = Settings{};
  system.theme = Theme::System;
  Settings de = Settings{};
  de.language = Language::De;
  // Expected by two rows, one an object and one an array of eleven positions. That they agree
  // fixes the positional order, which is also the order in which render_settings writes the
  // members.
  Settings full;
  full.notifications_enabled = false;
  full.show_dock_icon = false;
  // In the array row the entry and its check are arrays too. In the object row both carry an extra
  // member, which is ignored.
  full.credentials = {{"work", "ANTHROPIC_API_KEY", "anthropic", {KeyCheck::State::CouldNotCheck, "offline"}, 17}};
  full.project_credentials = {{"shop", "later"}};
  full.first_run = "2026-01-01";
  full.last_update_check = 99;
  full.first_project_later = true;
  full.language = Language::En;
  full.theme = Theme::Light;
  full.welcome_seen = true;
  // The array form puts the name before the email, while the object row gives the email first:
  // object members are matched by name, not by place.
  full.project_identities = {{"shop", {"Ann", "ann@example.org"}}};
  // Languages are matched exactly: "de" gives German, but "DE", null and 3 all leave the default.
  // Members with unknown names are skipped whatever they hold, and blanks around the object are
  // allowed. When a key inside projectCredentials repeats, the later value wins, so "a" ends as
  // "two"; a repeated member of the settings object itself is an error, as the next test shows.
  Case cases[] = {
      {R"({"notificationsEnabled": false, "showDockIcon": true})", quiet},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "language": "DE"})", Settings{}},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "language": null})", Settings{}},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "language": 3})", Settings{}},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "language": "de"})", de},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "theme": "system"})", system},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "theme": 7})", system},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "theme": "Dark"})", system},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "theme": "dark"})", dark},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "theme": null})", Settings{}},
      {R"( {"future": [1, {"x": 2}], "notificationsEnabled": true, "showDockIcon": true} )" "\n", Settings{}},
      {R"({"notificationsEnabled": true, "showDockIcon": true,
           "projectCredentials": {"a": "one", "a": "two"}})",
       [] { Settings s; s.project_credentials = {{"a", "two"}}; return s; }()},
      {R"({"notificationsEnabled": false, "showDockIcon": false,
           "credentials": [{"label": "work", "variable": "ANTHROPIC_API_KEY", "vendor": "anthropic",
                            "check": {"state": "could_not_check", "reason": "offline", "extra": 1},
                            "checkedAt": 17, "unknown": true}],
           "projectCredentials": {"shop": "later"}, "firstRun": "2026-01-01", "lastUpdateCheck": 99,
           "firstProjectLater": true, "language": "en", "theme": "light", "welcomeSeen": true,
           "projectIdentities": {"shop": {"email": "ann@example.org", "name": "Ann"}}})",
       full},
      {R"([false, false, [["work", "ANTHROPIC_API_KEY", "anthropic", ["could_not_check", "offline"], 17]],
           {"shop": "later"}, "2026-01-01", 99, true, "en", "light", true,
           {"shop": ["Ann", "ann@example.org"]}])",
       full},
      {"[false, true]", quiet},
  };
  for (const auto& c : cases) {
    auto r = parse_settings(c.text);
    // Leaves the test at the first refused text, because the comparison below needs a value to
    // look at.
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// Columns count from 1, and an error about a value points at its last character: "yes" fills
// columns 26 to 30 and is reported at 30. A missing field can only be noticed at the closing
// brace, so {"showDockIcon": true} is reported at column 22.
TEST(SettingsReader, ProblemsWithTheirPositions) {
  struct Case {
    std::string_view text;
    // Short arrays are judged by what they leave out: [false, true] reads in the test above, but
    // [true] lacks the required second position, and its message names the full length of 11.
    std::string want;
  } cases[] = {
      {R"({"showDockIcon": true})", "missing field `notificationsEnabled` at line 1 column 22"},
      {R"({"notificationsEnabled": true})", "missing field `showDockIcon` at line 1 column 30"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "notificationsEnabled": false})",
       "duplicate field `notificationsEnabled` at line 1 column 75"},
      {R"({"notificationsEnabled": "yes", "showDockIcon": true})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 30"},
      {"{\"notificationsEnabled\": true, \"showDockIcon\": true,\n \"lastUpdateCheck\": -1}",
       "invalid value: integer `-1`, expected u64 at line 2 column 22"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "lastUpdateCheck": 1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 75"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": null})",
       "invalid type: null, expected a sequence at line 1 column 72"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "projectIdentities": null})",
       "invalid type: null, expected a map at line 1 column 78"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": [5]})",
       "invalid type: integer `5`, expected struct CredentialEntry at line 1 column 70"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": [{"label": "a"}]})",
       "missing field `variable` at line 1 column 83"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": [["a", "b"]]})",
       "invalid length 2, expected struct CredentialEntry with 5 elements at line 1 column 79"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": [{"label": "a", "variable": "V",
 "vendor": "x", "check": {"state": "maybe"}, "checkedAt": 1}]})",
       "unknown variant `maybe`, expected one of `valid`, `not_checked`, `could_not_check` at line 2 column 42"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "credentials": [{"label": "a", "variable": "V",
 "vendor": "x", "check": {"reason": "r"}, "checkedAt": 1}]})",
       "missing field `state` at line 2 column 40"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "projectIdentities": {"p": {"name": "n"}}})",
       "missing field `email` at line 1 column 93"},
      {R"({"notificationsEnabled": true, "showDockIcon": true, "projectIdentities": {"p": ["n"]}})",
       "invalid length 1, expected struct Identity with 2 elements at line 1 column 85"},
      {R"({"notificationsEnabled": true, "showDockIcon": true} x)", "trailing characters at line 1 column 54"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {"[true]", "invalid length 1, expected struct Settings with 11 elements at line 1 column 6"},
  };
  // Goes on after a mismatch, so one changed message does not hide the rest of the table.
  for (const auto& c : cases) EXPECT_EQ(problem_of(c.text), c.want) << c.text;
}

// Holds the file's layout to the byte: two spaces a level, a fixed member order, an empty list or
// map on one line, and no newline after the last brace. Unset values are written as null, not left
// out.
TEST(SettingsWriter, ExactLayout) {
  Settings s;
  EXPECT_EQ(render_settings(s),
            "{\n"
            "  \"notificationsEnabled\": true,\n"
            "  \"showDockIcon\": true,\n"
            "  \"credentials\": [],\n"
            "  \"projectCredentials\": {},\n"
            "  \"firstRun\": null,\n"
            "  \"lastUpdateCheck\": null,\n"
            "  \"firstProjectLater\": false,\n"
            "  \"language\": \"auto\",\n"
            "  \"theme\": null,\n"
            "  \"welcomeSeen\": false,\n"
            "  \"projectIdentities\": {}\n"
            "}");
  // The first check is Valid and is written without a reason. The second entry has a quote in its
  // label and a newline in its reason, and both must come out escaped.
  s.credentials = {{"work", "K", "anthropic", {KeyCheck::State::Valid, ""}, 5},
                   {"b\"q", "K2", "openai", {KeyCheck::State::CouldNotCheck, "line\nbreak"}, 6}};
  // Given as z then a, but expected as a then z: keys are written in sorted order, so the order of
  // adding does not change the file.
  s.project_credentials = {{"z", "work"}, {"a", "b\"q"}};
  s.project_identities = {{"shop", {"Ann", "ann@example.org"}}};
  s.theme = Theme::Dark;
  // Zero is a set value and has to be written as 0, apart from the null of an unset one.
  s.last_update_check = 0;
  EXPECT_EQ(render_settings(s),
            "{\n"
            "  \"notificationsEnabled\": true,\n"
            "  \"showDockIcon\": true,\n"
            "  \"credentials\": [\n"
            "    {\n"
            "      \"label\": \"work\",\n"
            "      \"variable\": \"K\",\n"
            "      \"vendor\": \"anthropic\",\n"
            "      \"check\": {\n"
            "        \"state\": \"valid\"\n"
            "      },\n"
            "      \"checkedAt\": 5\n"
            "    },\n"
            "    {\n"
            "      \"label\": \"b\\\"q\",\n"
            "      \"variable\": \"K2\",\n"
            "      \"vendor\": \"openai\",\n"
            "      \"check\": {\n"
            "        \"state\": \"could_not_check\",\n"
            "        \"reason\": \"line\\nbreak\"\n"
            "      },\n"
            "      \"checkedAt\": 6\n"
            "    }\n"
            "  ],\n"
            "  \"projectCredentials\": {\n"
            "    \"a\": \"b\\\"q\",\n"
            "    \"z\": \"work\"\n"
            "  },\n"
            "  \"firstRun\": null,\n"
            "  \"lastUpdateCheck\": 0,\n"
            "  \"firstProjectLater\": false,\n"
            "  \"language\": \"auto\",\n"
            "  \"theme\": \"dark\",\n"
            "  \"welcomeSeen\": false,\n"
            "  \"projectIdentities\": {\n"
            "    \"shop\": {\n"
            "      \"name\": \"Ann\",\n"
            "      \"email\": \"ann@example.org\"\n"
            "    }\n"
            "  }\n"
            "}");
  // Reading the text back must give an equal value, which covers the escapes and the check written
  // without a reason.
  auto back = parse_settings(render_settings(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// The page's settings object (get_settings) is the file's record, compact.
TEST(SettingsWriter, ThePagesObject) {
  // With nothing set, all eleven members are still present as null, empty or default values, so
  // the page need not handle an absent member.
  Settings s;
  EXPECT_EQ(record::write(s),
            R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[],"projectCredentials":{},)"
            R"("firstRun":null,"lastUpdateCheck":null,"firstProjectLater":false,"language":"auto","theme":null,)"
            R"("welcomeSeen":false,"projectIdentities":{}})");
  // The three check states now stand side by side: only could_not_check is written with a reason,
  // and a checkedAt of 0 stays a number.
  s.notifications_enabled = false;
  s.credentials = {{"work", "K", "anthropic", {KeyCheck::State::Valid, ""}, 5},
                   {"b\"q", "K2", "openai", {KeyCheck::State::CouldNotCheck, "line\nbreak"}, 6},
                   {"n", "K3", "other", {KeyCheck::State::NotChecked, ""}, 0}};
  s.project_credentials = {{"z", "work"}, {"a", "b\"q"}};
  s.first_run = "2026-01-01T00:00:00Z";
  s.last_update_check = 0;
  s.first_project_later = true;
  s.language = Language::De;
  s.theme = Theme::Light;
  s.welcome_seen = true;
  // Keys are escaped as values are, and they are sorted here too: a"b is written before shop
  // although it was given second.
  s.project_identities = {{"shop", {"Ann", "ann@example.org"}}, {"a\"b", {"Bo", "bo@x"}}};
  EXPECT_EQ(record::write(s),
            R"({"notificationsEnabled":false,"showDockIcon":true,"credentials":[)"
            R"({"label":"work","variable":"K","vendor":"anthropic","check":{"state":"valid"},"checkedAt":5},)"
            R"({"label":"b\"q","variable":"K2","vendor":"openai",)"
            R"("check":{"state":"could_not_check","reason":"line\nbreak"},"checkedAt":6},)"
            R"({"label":"n","variable":"K3","vendor":"other","check":{"state":"not_checked"},"checkedAt":0}],)"
            R"("projectCredentials":{"a":"b\"q","z":"work"},"firstRun":"2026-01-01T00:00:00Z","lastUpdateCheck":0,)"
            R"("firstProjectLater":true,"language":"de","theme":"light","welcomeSeen":true,)"
            R"("projectIdentities":{"a\"b":{"name":"Bo","email":"bo@x"},"shop":{"name":"Ann","email":"ann@example.org"}}})");
}

// A missing file has its own kind, so a first start is not taken for a damaged file. The other
// cases are all Unreadable and are told apart by their problem text.
TEST(SettingsFile, ReadOutcomes) {
  testing::Isolated iso;
  std::string path = iso.path("settings.json");
  EXPECT_EQ(read_settings(path).kind, SettingsRead::Kind::NoFile);
  // The byte 0xff cannot occur in UTF-8, and it also stands where a JSON value belongs. The
  // expected problem shows that the encoding is judged before the JSON.
  write_file(path, "{\"notificationsEnabled\": true, \"showDockIcon\": \xff}");
  SettingsRead bad = read_settings(path);
  EXPECT_EQ(bad.kind, SettingsRead::Kind::Unreadable);
  EXPECT_EQ(bad.problem, "stream did not contain valid UTF-8");
  make_dirs(iso.path("folder.json"));
  // For a folder, the system's own text and number (21, EISDIR on Linux) are passed on as the
  // problem.
  SettingsRead folder = read_settings(iso.path("folder.json"));
  EXPECT_EQ(folder.kind, SettingsRead::Kind::Unreadable);
  EXPECT_EQ(folder.problem, "Is a directory (os error 21)");
  // A FIFO in the file's place is never opened, so the app does not hang on it.
  ASSERT_EQ(mkfifo(iso.path("fifo.json").c_str(), 0600), 0);
  SettingsRead fifo = read_settings(iso.path("fifo.json"));
  EXPECT_EQ(fifo.kind, SettingsRead::Kind::Unreadable);
  EXPECT_EQ(fifo.problem, "not a regular file");
}

// Each round writes the file anew and moves it with the same number, 77, so the names are used up
// one by one: .bad, then .bad.77, then a counter that starts at 2. No earlier file is overwritten.
TEST(SettingsFile, MoveAsideTakesTheFirstFreeName) {
  testing::Isolated iso;
  std::string path = iso.path("d/settings.json");
  make_dirs(iso.path("d"));
  struct Step {
    std::string want;
  } steps[] = {{"settings.json.bad"}, {"settings.json.bad.77"}, {"settings.json.bad.77-2"}, {"settings.json.bad.77-3"}};
  for (const auto& step : steps) {
    write_file(path, "x");
    auto moved = move_aside_settings(path, 77);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, iso.path("d/" + step.want));
    EXPECT_EQ(read_file(*moved), "x");
  }
  // Nothing left to move is no failure: the name it would have had.
  auto none = move_aside_settings(path, 77);
  ASSERT_TRUE(none);
  // Four names are taken by now, which makes -4 the next. Nothing is created under it, or the
  // symlink call below would fail because the name exists.
  EXPECT_EQ(*none, iso.path("d/settings.json.bad.77-4"));
  // A dangling link takes its name too.
  ASSERT_EQ(symlink("nowhere", iso.path("d/settings.json.bad.77-4").c_str()), 0);
  // A look that follows the link would find nothing there, so the link itself has to count as
  // taken, and the move goes on to -5.
  write_file(path, "y");
  EXPECT_EQ(*move_aside_settings(path, 77), iso.path("d/settings.json.bad.77-5"));
}

TEST(SettingsSave, WritesCreatingFoldersAndMovesAnUnreadableFileAsideOnce) {
  testing::Isolated iso;
  std::string dir = iso.path("data/dev.quillmere.app");
  SettingsState state;
  // Neither the folder nor the file exists yet. That counts as a normal start with defaults, and
  // the save that follows makes the folders.
  load_settings_into(state, dir);
  EXPECT_EQ(state.problem(), std::nullopt);
  ASSERT_TRUE(change_settings(state, dir, false, [](Settings& s) { s.welcome_seen = true; }));
  EXPECT_EQ(read_file(dir + "/settings.json"), [] { Settings s; s.welcome_seen = true; return render_settings(s); }());

  write_file(dir + "/settings.json", "{\"showDockIcon\": true}");
  load_settings_into(state, dir);
  // The failed load replaces what was in memory: welcome_seen, saved as true above, is back at its
  // default.
  EXPECT_EQ(state.copy(), Settings{});
  EXPECT_EQ(state.problem(), "missing field `notificationsEnabled` at line 1 column 22");
  // This save would overwrite text that could not be read, so the old file is kept as
  // settings.json.bad, and the recorded problem goes away.
  ASSERT_TRUE(change_settings(state, dir, false, [](Settings& s) { s.theme = Theme::Light; }));
  EXPECT_EQ(state.problem(), std::nullopt);
  EXPECT_EQ(read_file(dir + "/settings.json.bad"), "{\"showDockIcon\": true}");
  // The problem is cleared, so this save has no unreadable file to move aside.
  ASSERT_TRUE(change_settings(state, dir, false, [](Settings& s) { s.welcome_seen = true; }));
  struct stat st;
  EXPECT_NE(stat((dir + "/settings.json.bad.0").c_str(), &st), 0);
  // The second change was built on the first: the theme set by the earlier save is still in the
  // file.
  EXPECT_EQ(parse_settings(read_file(dir + "/settings.json"))->theme, Theme::Light);
}

TEST(SettingsSave, PrivateWhateverTheUmaskAndNoSharedTemporaryName) {
  testing::Isolated iso;
  const std::string dir = iso.path("data/dev.quillmere.app");
  // A umask of 022 alone would leave new files readable to others, so the private modes expected
  // below must come from the save itself.
  const mode_t umask_before = ::umask(022);
  SettingsState state;
  // Both results are kept and asserted only after the umask is put back, since it belongs to the
  // whole process and would carry over into later tests.
  auto saved = change_settings(state, dir, false, [](Settings& s) { s.welcome_seen = true; });
  // A folder an earlier version made readable to others is made private by the next save.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir + "/settings.json").c_str(), 0644), 0);
  // What another app on this data folder (or a crash) has at the old shared name stops nothing.
  make_dirs(dir + "/settings.json.tmp");
  auto again = change_settings(state, dir, false, [](Settings& s) { s.theme = Theme::Dark; });
  ::umask(umask_before);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(again) << again.error();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits beside the nine permission bits, so the whole
  // mode has to match.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir + "/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(parse_settings(read_file(dir + "/settings.json"))->theme, Theme::Dark);
}

TEST(SettingsSave, AFailedSaveChangesNeitherFileNorMemory) {
  // PATH_MAX includes the closing null byte, hence the - 1. With Linux's 4096 and the 14
  // characters of "/settings.json", the folder path gets 4081 characters: the file's path of 4095
  // just fits.
  testing::Isolated iso;
  // settings.json fits the system's path limit, a temporary sibling's longer name does not.
  std::string dir = testing::make_deep_dirs(iso.path("data"), PATH_MAX - 1 - std::string("/settings.json").size());
  SettingsState state;
  Settings german;
  german.language = Language::De;
  write_file(dir + "/settings.json", render_settings(german));
  load_settings_into(state, dir);
  std::string before = read_file(dir + "/settings.json");
  // The callback sets the theme, but the write fails, so the checks below want the old settings in
  // memory and the old bytes on disk.
  auto failed = change_settings(state, dir, false, [](Settings& s) { s.theme = Theme::Dark; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "settings.json: File name too long (os error 36)");
  EXPECT_EQ(state.copy().theme, std::nullopt);
  EXPECT_EQ(state.copy().language, Language::De);
  EXPECT_EQ(read_file(dir + "/settings.json"), before);

  // An unreadable file whose move aside fails stays where it is, with its problem.
  testing::Isolated iso2;
  std::string dir2 = iso2.path("data");
  make_dirs(dir2);
  write_file(dir2 + "/settings.json", "nonsense");
  // The state from above is used again: this load drops its German setting and records a problem.
  load_settings_into(state, dir2);
  // Renaming a file needs write permission on its folder, so the move aside is refused although
  // settings.json can still be read.
  ASSERT_EQ(chmod(dir2.c_str(), 0500), 0);
  auto refused = change_settings(state, dir2, false, [](Settings& s) { s.welcome_seen = true; });
  // Put back before an assertion can leave the test, so no read-only folder stays behind.
  chmod(dir2.c_str(), 0700);
  // Root is not held back by permission bits, so the refusal cannot be expected there.
  if (geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "settings.json: Permission denied (os error 13)");
    EXPECT_TRUE(state.problem().has_value());
    EXPECT_FALSE(state.copy().welcome_seen);
    EXPECT_EQ(read_file(dir2 + "/settings.json"), "nonsense");
  }
}

// exchange_german returns the value it replaced, which lets a caller tell a real switch from a
// repeat: setting true twice gives false, then true.
TEST(SettingsState, TheLanguageIsExchangedInOneStep) {
  SettingsState state;
  EXPECT_FALSE(state.german());
  EXPECT_FALSE(state.exchange_german(true));
  EXPECT_TRUE(state.exchange_german(true));
  EXPECT_TRUE(state.exchange_german(false));
  EXPECT_FALSE(state.german());
}

// The state is new and not German in both rounds, so the German text can only come from the
// argument. The refused change does not reach memory either.
TEST(SettingsSave, NoDataFolderInTheCallersLanguage) {
  SettingsState state;
  for (bool german : {false, true}) {
    auto r = change_settings(state, "", german, [](Settings& s) { s.welcome_seen = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), german ? "Kein Ordner für settings.json" : "no folder for settings.json");
    EXPECT_FALSE(state.copy().welcome_seen);
  }
}

}  // namespace
}  // namespace qmr::app
