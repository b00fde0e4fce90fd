// API keys as the settings page reaches them: saved (checked with a vendor on 127.0.0.1,
// stored through the fake secret-tool), listed, deleted, and what settings.json holds
// afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/local_http.h"

namespace qmr::testing {
namespace {

// Every value passes through json::quoted, so test keys such as "sk-1\n" or one holding a quote
// arrive as valid JSON and meet the command's own checks, not the JSON parser's. The object opens
// with "vendor", and the refusals test relies on that to tell a save from a delete.
std::string save_args(std::string_view vendor, std::string_view label, std::string_view variable,
                      std::string_view key) {
  return R"({"vendor":)" + json::quoted(vendor) + R"(,"label":)" + json::quoted(label) + R"(,"variable":)" +
         json::quoted(variable) + R"(,"value":)" + json::quoted(key) + "}";
}

// The object must open with {"label", since the refusals test picks delete_credential by that
// prefix.
std::string label_args(std::string_view label) { return R"({"label":)" + json::quoted(label) + "}"; }

// checkedAt is the moment of the save: shown as T so that answers compare whole.
std::string without_time(const std::string& text) {
  // The optional space is captured and put back, so the same pattern serves the compact answers
  // and the indented settings.json: "checkedAt":5 becomes "checkedAt":T, and "checkedAt": 5
  // becomes "checkedAt": T. The layout of the file is therefore still compared.
  static const std::regex at(R"re("checkedAt":( ?)[0-9]+)re");
  return std::regex_replace(text, at, R"("checkedAt":$1T)");
}

// Each test gets a fresh fixture, with its own home folder and keyring folder. Tests drive the app
// through probe() and then look at the disk directly through settings(), stored() and calls(), so
// an answer is checked against what was really written.
class AppKeys : public ::testing::Test {
 protected:
  AppKeys() {
    // The member initialisers have already set keyring_ when this body runs. The folder is made
    // here because neither put() nor the fake tool has written anything yet.
    make_dirs(keyring_);
    tool_ = install_fake(iso_, "fake-secret-tool", "secret-tool");
  }

  // The hooks of a test build: the fake keychain tool, and a vendor when one is given.
  EnvChanges env(const LocalHttpServer* vendor = nullptr, EnvChanges extra = {}) const {
    EnvChanges e{{"QMR_APP_KEYCHAIN_TOOL", tool_}, {"FAKE_KEYRING", keyring_}};
    // Both vendor addresses lead to the same server, so a test learns which vendor was picked from
    // the headers sent, not from where the request arrived. Each test that saves an Anthropic or
    // OpenAI variable passes a server or its own URL in extra.
    if (vendor != nullptr) {
      e.emplace_back("QMR_APP_VENDOR_URL_ANTHROPIC", vendor->base_url());
      e.emplace_back("QMR_APP_VENDOR_URL_OPENAI", vendor->base_url());
    }
    // The extra changes go last. The test without a usable keychain tool names
    // QMR_APP_KEYCHAIN_TOOL a second time and needs its own value to win over the one set above.
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // All calls go into one run, and their answers come back in the order of the calls. A later
  // probe() in the same test starts from the settings.json and keyring that the earlier one left
  // on disk.
  ProbeRun probe(const std::vector<std::string>& calls, const LocalHttpServer* vendor = nullptr,
                 EnvChanges extra = {}) const {
    return run_probe(iso_, calls, env(vendor, std::move(extra)));
  }

  std::string settings_path() const { return iso_.home() + "/.local/share/dev.quillmere.app/settings.json"; }
  std::string settings() const {
    return std::filesystem::exists(settings_path()) ? read_file(settings_path()) : "<none>";
  }
  // The folder is made first because a test may seed settings before the app has ever run in this
  // home.
  void write_settings(std::string_view content) const {
    make_dirs(iso_.home() + "/.local/share/dev.quillmere.app");
    write_file(settings_path(), content);
  }
  // The fake keyring is a folder per service and a file per account, with the key as the file's
  // content. entry("work", "OLD_KEY") is quillmere-cred-work/OLD_KEY under keyring_.
  std::string entry(std::string_view label, std::string_view account) const {
    return keyring_ + "/quillmere-cred-" + std::string(label) + "/" + std::string(account);
  }
  // No entry gives nullopt, which differs from an entry holding an empty key. The content is
  // returned as read, so an added line break would fail the comparisons.
  std::optional<std::string> stored(std::string_view label, std::string_view account) const {
    if (!std::filesystem::exists(entry(label, account))) return std::nullopt;
    return read_file(entry(label, account));
  }
  // Writes the entry directly, without the app or the tool, so seeding leaves no line in calls().
  void put(std::string_view label, std::string_view account, std::string_view key) const {
    make_dirs(keyring_ + "/quillmere-cred-" + std::string(label));
    write_file(entry(label, account), key);
  }
  // The fake tool's log has one line of arguments for each time it was started. No log reads as
  // "", which the tests take to mean that the tool never ran.
  std::string calls() const {
    return std::filesystem::exists(keyring_ + "/calls") ? read_file(keyring_ + "/calls") : "";
  }

  // iso_ must stay declared before keyring_: members are initialised in this order, and keyring_
  // takes its path from iso_.
  Isolated iso_;
  std::string keyring_ = iso_.path("keyring");
  std::string tool_;
};

// The vendor's answer decides what is kept; the key reaches the vendor only in its header
// and the keychain tool only on standard input.
TEST_F(AppKeys, TheVendorsAnswerDecidesWhatIsKept) {
  // The variable decides which vendor is asked, while the vendor word is only recorded. In the
  // second row "other" with OPENAI_API_KEY sends OpenAI's Bearer header, yet the list still shows
  // "vendor":"other".
  struct Case {
    const char* name;
    std::string vendor, variable;
    int status;
    std::string answer;                    // the whole answer line
    std::string check;                     // the check as kept, or "" when nothing is
    std::optional<std::string> headers;    // the key's header lines as sent; none: no request
  } cases[] = {
      {"Anthropic takes the key", "anthropic", "ANTHROPIC_API_KEY", 200, R"({"ok":{"leftover":null}})",
       R"({"state":"valid"})", "x-api-key: sk-Key_1\r\nanthropic-version: 2023-06-01\r\n"},
      {"the variable, not the vendor word, picks OpenAI", "other", "OPENAI_API_KEY", 204,
       R"({"ok":{"leftover":null}})", R"({"state":"valid"})", "authorization: Bearer sk-Key_1\r\n"},
      {"a key the vendor refuses is not kept", "anthropic", "ANTHROPIC_API_KEY", 401,
       err_line("Anthropic rejected this key (HTTP 401) — it was not saved"), "",
       "x-api-key: sk-Key_1\r\nanthropic-version: 2023-06-01\r\n"},
      {"forbidden is refused too", "openai", "OPENAI_API_KEY", 403,
       err_line("OpenAI rejected this key (HTTP 403) — it was not saved"), "", "authorization: Bearer sk-Key_1\r\n"},
      {"any other answer is kept with its reason", "openai", "OPENAI_API_KEY", 500, R"({"ok":{"leftover":null}})",
       R"({"state":"could_not_check","reason":"the vendor answered HTTP 500"})", "authorization: Bearer sk-Key_1\r\n"},
      {"a variable no vendor owns is not tried", "anthropic", "MY_KEY", 200, R"({"ok":{"leftover":null}})",
       R"({"state":"not_checked"})", std::nullopt},
  };
  // All rows save under the label "work", so each starts from an empty keyring and no
  // settings.json. Otherwise a refused row would find the key of the row before it. Removing
  // keyring_ also removes the call log, which lies inside it.
  for (const auto& c : cases) {
    std::filesystem::remove_all(keyring_);
    make_dirs(keyring_);
    std::filesystem::remove(settings_path());
    // A new server for each row means requests() holds this row's requests alone.
    LocalHttpServer vendor({c.status, "", "", false});
    ProbeRun run = probe({probe_call("save_credential", save_args(c.vendor, "work", c.variable, "sk-Key_1"), "settings"),
                          probe_call("list_credentials", "{}", "settings")},
                         &vendor);
    // This stops the test when an answer is missing, because the lines below index into answers.
    ASSERT_EQ(run.answers.size(), 2u) << c.name << ": " << run.err;
    EXPECT_EQ(run.answers[0], c.answer) << c.name;
    EXPECT_EQ(run.err.find("sk-Key_1"), std::string::npos) << c.name << ": the key was logged";

    auto heads = vendor.requests();
    if (c.headers) {
      ASSERT_EQ(heads.size(), 1u) << c.name;
      // The whole request line is compared up to its line end, which also rules out a key passed
      // in the URL.
      EXPECT_TRUE(heads[0].starts_with("GET /v1/models HTTP/1.1\r\n")) << heads[0];
      // The leading line break ties the match to the start of a header line. For Anthropic, the
      // key and version headers must also stand next to each other in this order.
      EXPECT_NE(heads[0].find("\r\n" + *c.headers), std::string::npos) << c.name << ":\n" << heads[0];
    } else {
      EXPECT_TRUE(heads.empty()) << c.name;
    }

    // An empty check marks a refused key. The call log must be empty even though the list ran too:
    // nothing was stored, and with no record there is no label to search for.
    if (c.check.empty()) {
      EXPECT_EQ(run.answers[1], R"({"ok":{"supported":true,"keys":[],"projectChoices":{}}})") << c.name;
      EXPECT_EQ(stored("work", c.variable), std::nullopt) << c.name;
      EXPECT_EQ(calls(), "") << c.name;
      EXPECT_EQ(settings(), "<none>") << c.name;
      continue;
    }
    EXPECT_EQ(without_time(run.answers[1]),
              R"({"ok":{"supported":true,"keys":[{"label":"work","variable":")" + c.variable + R"(","vendor":")" +
                  c.vendor + R"(","check":)" + c.check +
                  R"(,"checkedAt":T,"keychain":{"state":"present"}}],"projectChoices":{}}})")
        << c.name;
    EXPECT_EQ(stored("work", c.variable), "sk-Key_1") << c.name;
    // The log holds the tool's arguments, so a key passed on the command line would show up here.
    // Together with the stored entry above, this shows the key arrived another way.
    EXPECT_EQ(calls().find("sk-Key_1"), std::string::npos) << c.name << ": the key was in an argument";
    // The space after the colon is that of the indented file; the answers are written without it.
    EXPECT_NE(settings().find(R"("variable": ")" + c.variable + R"(",)"), std::string::npos) << settings();
  }
}

// The steps build on each other: two saves, a delete of one label, then a delete of the other
// after its keychain entry has vanished.
TEST_F(AppKeys, SavedKeysAreRecordedInSettingsAndDeletedWithTheirProjectChoices) {
  // The project choices name labels that have no saved key yet. Saving must carry them, and the
  // two switches set away from each other, through unchanged.
  write_settings(R"({"notificationsEnabled":false,"showDockIcon":true,)"
                 R"("projectCredentials":{"alpha":"work","beta":"home","gamma":"work"}})");
  ProbeRun saved = probe({probe_call("save_credential", save_args("gemini", "work", "GEMINI_API_KEY", "g-1")),
                          probe_call("save_credential", save_args("other", "home", "HOME_TOKEN", "h-1")),
                          probe_call("get_settings")});
  ASSERT_EQ(saved.answers.size(), 3u) << saved.err;
  EXPECT_EQ(saved.answers[0], R"({"ok":{"leftover":null}})");
  EXPECT_EQ(saved.answers[1], R"({"ok":{"leftover":null}})");
  // Sorted by label; get_settings writes each check as list_credentials does.
  EXPECT_EQ(without_time(saved.answers[2]),
            R"({"ok":{"notificationsEnabled":false,"showDockIcon":true,"credentials":[)"
            R"({"label":"home","variable":"HOME_TOKEN","vendor":"other","check":{"state":"not_checked"},"checkedAt":T},)"
            R"({"label":"work","variable":"GEMINI_API_KEY","vendor":"gemini","check":{"state":"not_checked"},"checkedAt":T}],)"
            R"("projectCredentials":{"alpha":"work","beta":"home","gamma":"work"},"firstRun":null,)"
            R"("lastUpdateCheck":null,"firstProjectLater":false,"language":"auto","theme":null,"welcomeSeen":false,)"
            R"("projectIdentities":{}}})");
  // The file is compared only up to "projectCredentials". The two spaces that end the expected
  // text are the indentation of the line where it was cut.
  const std::string file = settings();
  EXPECT_EQ(without_time(file.substr(0, file.find("\"projectCredentials\""))),
            "{\n"
            "  \"notificationsEnabled\": false,\n"
            "  \"showDockIcon\": true,\n"
            "  \"credentials\": [\n"
            "    {\n"
            "      \"label\": \"home\",\n"
            "      \"variable\": \"HOME_TOKEN\",\n"
            "      \"vendor\": \"other\",\n"
            "      \"check\": {\n"
            "        \"state\": \"not_checked\"\n"
            "      },\n"
            "      \"checkedAt\": T\n"
            "    },\n"
            "    {\n"
            "      \"label\": \"work\",\n"
            "      \"variable\": \"GEMINI_API_KEY\",\n"
            "      \"vendor\": \"gemini\",\n"
            "      \"check\": {\n"
            "        \"state\": \"not_checked\"\n"
            "      },\n"
            "      \"checkedAt\": T\n"
            "    }\n"
            "  ],\n  ");
  // The comparison above covers only the first part of the file; this looks for the key in all of
  // it.
  EXPECT_EQ(file.find("g-1"), std::string::npos);

  // Deleting takes the key out of the keychain and every project choice naming it; a
  // label nobody saved changes nothing and touches no keychain.
  std::filesystem::remove(keyring_ + "/calls");
  ProbeRun deleted = probe({probe_call("delete_credential", label_args("work"), "settings"),
                            probe_call("delete_credential", label_args("nobody"), "settings"),
                            probe_call("list_credentials", "{}", "settings")});
  ASSERT_EQ(deleted.answers.size(), 3u) << deleted.err;
  EXPECT_EQ(deleted.answers[0], ok_line("null"));
  EXPECT_EQ(deleted.answers[1], ok_line("null"));
  // alpha and gamma pointed at "work" and are gone, while beta still points at "home".
  EXPECT_EQ(without_time(deleted.answers[2]),
            R"({"ok":{"supported":true,"keys":[{"label":"home","variable":"HOME_TOKEN","vendor":"other",)"
            R"("check":{"state":"not_checked"},"checkedAt":T,"keychain":{"state":"present"}}],)"
            R"("projectChoices":{"beta":"home"}}})");
  EXPECT_EQ(stored("work", "GEMINI_API_KEY"), std::nullopt);
  EXPECT_EQ(stored("home", "HOME_TOKEN"), "h-1");
  // The log was removed before this run, so these are all of its keychain calls: the clear for
  // "work", nothing for "nobody", and the list's search for the one remaining label. The search
  // names the service but no account, which lets a list notice an entry kept under another
  // variable.
  EXPECT_EQ(calls(),
            "clear service quillmere-cred-work account GEMINI_API_KEY\n"
            "search service quillmere-cred-home\n");
  // The quoted word would match both the record's label and a project choice, so one search covers
  // both.
  EXPECT_EQ(settings().find("\"work\""), std::string::npos) << settings();

  // Gone from the keychain already: still deleted.
  std::filesystem::remove(entry("home", "HOME_TOKEN"));
  ProbeRun gone = probe({probe_call("delete_credential", label_args("home"), "settings"),
                         probe_call("get_settings", "{}", "settings")});
  ASSERT_EQ(gone.answers.size(), 2u) << gone.err;
  EXPECT_EQ(gone.answers[0], ok_line("null"));
  // The match spans both members, so the record and the last project choice, beta, must be gone
  // together.
  EXPECT_NE(gone.answers[1].find(R"("credentials":[],"projectCredentials":{},)"), std::string::npos)
      << gone.answers[1];
}

// What the keychain shows for each saved key; the keys themselves are never read.
TEST_F(AppKeys, TheListShowsWhatTheKeychainHolds) {
  // The records are written by hand because "bad label" has a space, which save_credential
  // refuses. It stands after "c" and is expected there, so the list keeps the file's order for
  // keys, while project choices come back sorted: alpha before zeta.
  write_settings(R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[)"
                 R"({"label":"a","variable":"A_KEY","vendor":"other","check":{"state":"valid"},"checkedAt":5},)"
                 R"({"label":"b","variable":"B_KEY","vendor":"other","check":{"state":"not_checked"},"checkedAt":6},)"
                 R"({"label":"c","variable":"C_KEY","vendor":"other","check":{"state":"could_not_check","reason":"r"},"checkedAt":7},)"
                 R"({"label":"bad label","variable":"D_KEY","vendor":"other","check":{"state":"valid"},"checkedAt":8}],)"
                 R"("projectCredentials":{"zeta":"a","alpha":"c"}})");
  // "a" has an entry under its own variable, "b" has none, and "c" has one under a different
  // account. These give present, missing and conflict.
  put("a", "A_KEY", "ka");
  put("c", "SOMETHING_ELSE", "kc");
  // %a, %b and %c stand where each run's state goes. The last record's state is fixed as unknown,
  // since it is the same in all three runs.
  const std::string keys =
      R"({"label":"a","variable":"A_KEY","vendor":"other","check":{"state":"valid"},"checkedAt":5,"keychain":{"state":"%a"}},)"
      R"({"label":"b","variable":"B_KEY","vendor":"other","check":{"state":"not_checked"},"checkedAt":6,"keychain":{"state":"%b"}},)"
      R"({"label":"c","variable":"C_KEY","vendor":"other","check":{"state":"could_not_check","reason":"r"},"checkedAt":7,"keychain":{"state":"%c"}},)"
      R"({"label":"bad label","variable":"D_KEY","vendor":"other","check":{"state":"valid"},"checkedAt":8,"keychain":{"state":"unknown"}})";
  // The argument lands inside a quoted string and may close it to add a member: the conflict text
  // passed for c yields {"state":"conflict","account":"SOMETHING_ELSE"}. The work is done on a
  // copy, so the template can be filled again.
  auto list = [&](std::string a, std::string b, std::string c) {
    std::string k = keys;
    k.replace(k.find("%a"), 2, a);
    k.replace(k.find("%b"), 2, b);
    k.replace(k.find("%c"), 2, c);
    return R"({"ok":{"supported":true,"keys":[)" + k + R"(],"projectChoices":{"alpha":"c","zeta":"a"}}})";
  };
  ProbeRun run = probe({probe_call("list_credentials")});
  EXPECT_EQ(run.answers, std::vector<std::string>{list("present", "missing", R"(conflict","account":"SOMETHING_ELSE)")})
      << run.err;
  // A label that breaks the rules is shown as unknown without being handed to the keychain tool.
  EXPECT_EQ(calls().find("search service quillmere-cred-bad"), std::string::npos) << calls();

  // A keychain tool that cannot start leaves every state unknown, and a locked keychain
  // (any failing search) shows as missing.
  ProbeRun no_tool = probe({probe_call("list_credentials")}, nullptr, {{"QMR_APP_KEYCHAIN_TOOL", iso_.path("none")}});
  EXPECT_EQ(no_tool.answers, std::vector<std::string>{list("unknown", "unknown", "unknown")});
  ProbeRun locked = probe({probe_call("list_credentials")}, nullptr, {{"FAKE_KEYRING_FAIL", "search"}});
  // The entries are still in place, yet a failed search hides them: "a" changes from present to
  // missing, and so does the conflict of "c".
  EXPECT_EQ(locked.answers, std::vector<std::string>{list("missing", "missing", "missing")});
}

// The order of the steps matters. The first two saves fail and must leave the seeded OLD_KEY
// record as it was; the third replaces it with NEW_KEY, which the failing delete then works on.
TEST_F(AppKeys, FailedStepsLeaveKeychainAndSettingsAgreeing) {
  write_settings(R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[)"
                 R"({"label":"work","variable":"OLD_KEY","vendor":"other","check":{"state":"valid"},"checkedAt":5}]})");
  // The entry matches the seeded record, so the test starts with keychain and settings agreeing.
  put("work", "OLD_KEY", "old-1");
  const std::string before = settings();

  // The keychain refuses the store: settings.json is not touched, the earlier key stays.
  ProbeRun refused = probe({probe_call("save_credential", save_args("other", "work", "NEW_KEY", "new-1"))}, nullptr,
                           {{"FAKE_KEYRING_FAIL", "store"},
                            {"FAKE_KEYRING_FAIL_CODE", "5"},
                            {"FAKE_KEYRING_FAIL_ECHO", "1"},
                            {"FAKE_KEYRING_FAIL_ERR", "failed: returned -25308"}});
  // The answer carries the tool's exit status and, of its message "failed: returned -25308", only
  // the part after "failed: ". Comparing the whole line also shows that the key is not in it.
  EXPECT_EQ(refused.answers,
            std::vector<std::string>{err_line("the keychain did not store the key (exit status 5: returned -25308)")});
  EXPECT_EQ(refused.err.find("new-1"), std::string::npos);
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(stored("work", "OLD_KEY"), "old-1");

  // A vendor that refuses the new key leaves the earlier one as it was.
  LocalHttpServer vendor({401, "", "", false});
  ProbeRun rejected =
      probe({probe_call("save_credential", save_args("openai", "work", "OPENAI_API_KEY", "new-1"))}, &vendor);
  EXPECT_EQ(rejected.answers, std::vector<std::string>{err_line("OpenAI rejected this key (HTTP 401) — it was not saved")});
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(stored("work", "OLD_KEY"), "old-1");
  // The vendor is asked before the keychain is written, so a refused key leaves no entry under its
  // own variable.
  EXPECT_EQ(stored("work", "OPENAI_API_KEY"), std::nullopt);

  // The earlier variable's entry cannot be cleared: it is named as left behind, and the
  // new key is recorded.
  ProbeRun leftover = probe({probe_call("save_credential", save_args("other", "work", "NEW_KEY", "new-1"))}, nullptr,
                            {{"FAKE_KEYRING_FAIL", "clear"}});
  // Only clear fails here, so the store goes through and the save counts as done. The answer names
  // the old variable because the record no longer does.
  EXPECT_EQ(leftover.answers, std::vector<std::string>{R"({"ok":{"leftover":"OLD_KEY"}})"});
  EXPECT_EQ(stored("work", "NEW_KEY"), "new-1");
  EXPECT_NE(settings().find(R"("variable": "NEW_KEY")"), std::string::npos) << settings();
  // A label has one record: NEW_KEY takes the place of OLD_KEY, although the old entry could not
  // be cleared.
  EXPECT_EQ(settings().find("OLD_KEY"), std::string::npos) << settings();

  // A delete the keychain refuses while the entry is still there is reported, and the
  // record stays.
  const std::string recorded = settings();
  ProbeRun kept = probe({probe_call("delete_credential", label_args("work"))}, nullptr, {{"FAKE_KEYRING_FAIL", "clear"}});
  EXPECT_EQ(kept.answers,
            std::vector<std::string>{err_line("the keychain did not delete the entry for NEW_KEY (exit status: 1)")});
  // The record has to outlive the failed delete; without it the list would no longer show a key
  // that the keychain still holds.
  EXPECT_EQ(settings(), recorded);

  // Without a data folder nothing can be recorded, so the new key is taken out again.
  ProbeRun homeless =
      probe({probe_call("save_credential", save_args("other", "spare", "SPARE_KEY", "s-1"))}, nullptr,
            {{"HOME", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_EQ(homeless.answers, std::vector<std::string>{err_line("the key was not saved — no folder for settings.json")});
  EXPECT_EQ(stored("spare", "SPARE_KEY"), std::nullopt);
  // A missing entry alone would also fit a store that was never tried. The log line proves that
  // the key went in and was then taken out. It is searched for, not compared whole, because the
  // log still holds the calls of the earlier steps.
  EXPECT_NE(calls().find("store --label=quillmere-cred-spare service quillmere-cred-spare account SPARE_KEY\n"),
            std::string::npos)
      << calls();
}

// All rows run together, once in each language, and the keychain log and settings.json are checked
// once at the end for both runs.
TEST_F(AppKeys, RefusalsComeBeforeAnythingIsTouchedInTheUiLanguage) {
  // This answer matters to the Anthropic row alone; the other rows are refused on their arguments,
  // and their messages name no HTTP status.
  LocalHttpServer vendor({403, "", "", false});
  // args is the whole argument object, so a row can leave a key out. The last row does, and its
  // message is the same in both languages.
  struct Case {
    std::string args;
    std::string en;
    std::string de;
  } cases[] = {
      {save_args("acme", "work", "MY_KEY", "k"), R"(unknown vendor "acme")", R"(Unbekannter Anbieter "acme")"},
      {save_args("other", "-x", "MY_KEY", "k"), R"(label must not start with '-': "-x")",
       R"(Die Bezeichnung darf nicht mit „-“ beginnen: "-x")"},
      {save_args("other", "my key", "MY_KEY", "k"), "label contains ' ' — only letters, digits, '-' and '_'",
       "Die Bezeichnung enthält ' ' – erlaubt sind nur Buchstaben, Ziffern, „-“ und „_“"},
      {save_args("other", "work", "LD_PRELOAD", "k"), "LD_PRELOAD is reserved — it would change how the agent itself starts",
       "LD_PRELOAD ist reserviert – es würde ändern, wie der Agent selbst startet"},
      {save_args("other", "work", "9KEY", "k"),
       R"(variable name "9KEY" is not usable — letters, digits and '_', not starting with a digit)",
       R"(Der Variablenname "9KEY" ist nicht nutzbar – nur Buchstaben, Ziffern und „_“, und nicht mit einer Ziffer am Anfang)"},
      {save_args("other", "work", "MY_KEY", "sk-1\n"), "the key contains a space or line break — paste it without them",
       "Der Schlüssel enthält ein Leerzeichen oder einen Zeilenumbruch – füge ihn ohne sie ein"},
      {save_args("other", "work", "MY_KEY", "sk-\"1"),
       "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes",
       "Der Schlüssel enthält ein Zeichen, das sich nicht speichern lässt – nur druckbares ASCII ohne "
       "Anführungszeichen oder Backslashes"},
      {save_args("anthropic", "work", "ANTHROPIC_API_KEY", "sk-1"),
       "Anthropic rejected this key (HTTP 403) — it was not saved",
       "Anthropic hat diesen Schlüssel abgelehnt (HTTP 403) – er wurde nicht gespeichert"},
      {label_args("-x"), R"(label must not start with '-': "-x")", R"(Die Bezeichnung darf nicht mit „-“ beginnen: "-x")"},
      // A label goes onto the keychain tool's command line: a long one stops before it.
      {save_args("other", std::string(65, 'w'), "MY_KEY", "k"), "label is longer than 64 characters",
       "Die Bezeichnung ist länger als 64 Zeichen"},
      {label_args(std::string(1 << 20, 'w')), "label is longer than 64 characters",
       "Die Bezeichnung ist länger als 64 Zeichen"},
      {R"({"vendor":"other","label":"work","variable":"MY_KEY"})", "command save_credential missing required key value",
       "command save_credential missing required key value"},
  };
  for (const char* language : {"en", "de"}) {
    std::vector<std::string> calls_in;
    for (const auto& c : cases) {
      // The command follows from how the arguments begin: those opening with "label" are deletes,
      // all others are saves.
      calls_in.push_back(probe_call(c.args.starts_with(R"({"label")") ? "delete_credential" : "save_credential", c.args));
    }
    ProbeRun run = probe(calls_in, &vendor, {{"LANGUAGE", language}});
    // The loop below pairs answers with rows by index, so the counts must agree first.
    ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(run.answers[i], err_line(language[0] == 'e' ? cases[i].en : cases[i].de)) << cases[i].args;
    }
  }
  // Nothing clears the log between the two languages, so empty here means that no row in either
  // run started the keychain tool, the delete rows included.
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(settings(), "<none>");

  // A reason is kept in the language it was made in.
  LocalHttpServer busy({500, "", "", false});
  ProbeRun german = probe({probe_call("save_credential", save_args("anthropic", "work", "ANTHROPIC_API_KEY", "sk-1")),
                           probe_call("list_credentials")},
                          &busy, {{"LANGUAGE", "de"}});
  ASSERT_EQ(german.answers.size(), 2u) << german.err;
  EXPECT_NE(german.answers[1].find(R"("check":{"state":"could_not_check","reason":"Der Anbieter hat mit HTTP 500 geantwortet"})"),
            std::string::npos)
      << german.answers[1];
  // This run does not ask for German, yet the German reason must come back: it was stored as
  // finished text with the record, not built anew for each list.
  ProbeRun english = probe({probe_call("list_credentials")});
  EXPECT_NE(english.answers.at(0).find("Der Anbieter hat mit HTTP 500 geantwortet"), std::string::npos)
      << english.answers.at(0);
}

// No vendor listening: the key is kept as could-not-check, with the client's reason and
// never the key.
TEST_F(AppKeys, AVendorOutOfReachIsNoRefusal) {
  // The URL is passed through extra and no server is given, so OpenAI's address is set just once.
  ProbeRun run = probe({probe_call("save_credential", save_args("openai", "work", "OPENAI_API_KEY", "sk-Unreached")),
                        probe_call("list_credentials")},
                       nullptr, {{"QMR_APP_VENDOR_URL_OPENAI", "http://127.0.0.1:9"}});
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  EXPECT_EQ(run.answers[0], R"({"ok":{"leftover":null}})");
  // The match keeps iterators into run.answers[1], so that string must stay alive and unchanged
  // while m is used.
  std::smatch m;
  // The wording of the reason is left open because it comes from the HTTP client; it must only be
  // there and not be empty.
  ASSERT_TRUE(std::regex_search(run.answers[1], m, std::regex(R"re("check":\{"state":"could_not_check","reason":"([^"]+)"\})re")))
      << run.answers[1];
  EXPECT_EQ(m[1].str().find("sk-Unreached"), std::string::npos);
  // Failing to reach the vendor says nothing about the key, so it is stored just as a checked one
  // would be.
  EXPECT_EQ(stored("work", "OPENAI_API_KEY"), "sk-Unreached");
}

}  // namespace
}  // namespace qmr::testing
