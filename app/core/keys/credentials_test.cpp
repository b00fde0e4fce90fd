#include "app/core/keys/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/local_http.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using testing::LocalHttpServer;

using Rule = std::optional<std::string> (*)(bool german, std::string_view);

TEST(CredentialRules, EachRuleGivesItsSentenceOrNothing) {
  struct Case {
    Rule rule;
    std::string value;
    std::optional<std::string> en;
  } cases[] = {
      {check_key_label, "", "label must not be empty"},
      {check_key_label, "-x", "label must not start with '-': \"-x\""},
      {check_key_label, "my key", "label contains ' ' — only letters, digits, '-' and '_'"},
      {check_key_label, "a'b", "label contains '\\'' — only letters, digits, '-' and '_'"},
      {check_key_label, "a\"b", "label contains '\"' — only letters, digits, '-' and '_'"},
      {check_key_label, "a\nb", "label contains '\\n' — only letters, digits, '-' and '_'"},
      {check_key_label, "caf\u00e9", "label contains '\u00e9' — only letters, digits, '-' and '_'"},
      {check_key_label, "9", std::nullopt},
      {check_key_label, "_a", std::nullopt},
      {check_key_label, "work-2_x", std::nullopt},
      {check_key_label, std::string(64, 'w'), std::nullopt},
      {check_key_label, std::string(65, 'w'), "label is longer than 64 characters"},
      {check_variable_name, "", "variable name \"\" is not usable — letters, digits and '_', not starting with a digit"},
      {check_variable_name, "9KEY", "variable name \"9KEY\" is not usable — letters, digits and '_', not starting with a digit"},
      {check_variable_name, "MY-KEY", "variable name \"MY-KEY\" is not usable — letters, digits and '_', not starting with a digit"},
      {check_variable_name, "path", std::nullopt},
      {check_variable_name, "PATH", "PATH is reserved — it would change how the agent itself starts"},
      {check_variable_name, "LD_PRELOAD", "LD_PRELOAD is reserved — it would change how the agent itself starts"},
      {check_variable_name, "LD_", "LD_ is reserved — it would change how the agent itself starts"},
      {check_variable_name, "DYLD_INSERT_LIBRARIES", "DYLD_INSERT_LIBRARIES is reserved — it would change how the agent itself starts"},
      {check_variable_name, "BASH_ENV", "BASH_ENV is reserved — it would change how the agent itself starts"},
      {check_variable_name, "TMUX", "TMUX is reserved — it would change how the agent itself starts"},
      {check_variable_name, "TMUXX", "TMUXX is reserved — it would change how the agent itself starts"},
      {check_variable_name, "QMR_CREDENTIAL", "QMR_CREDENTIAL is reserved — it would change how the agent itself starts"},
      {check_variable_name, "PROMPT_COMMAND", "PROMPT_COMMAND is reserved — it would change how the agent itself starts"},
      {check_variable_name, "BASH", std::nullopt},
      {check_variable_name, "DYLD", std::nullopt},
      {check_variable_name, "SHELLX", std::nullopt},
      {check_variable_name, "_", std::nullopt},
      {check_variable_name, "ANTHROPIC_API_KEY", std::nullopt},
      {check_key_text, "", "the key is empty"},
      {check_key_text, std::string(1024, 'k'), std::nullopt},
      {check_key_text, std::string(1020, 'k') + "  \"\\\n", "the key is too long (more than 1024 characters)"},
      {check_key_text, "sk-abc\n", "the key contains a space or line break — paste it without them"},
      {check_key_text, "sk\u00a0abc", "the key contains a space or line break — paste it without them"},
      {check_key_text, "sk-caf\u00e9", "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes"},
      {check_key_text, "sk\"x", "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes"},
      {check_key_text, "sk\\x", "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes"},
      {check_key_text, "sk'x", "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes"},
      {check_key_text, "sk\x7fx", "the key contains a character that cannot be stored — only printable ASCII without quotes or backslashes"},
      {check_key_text, "sk-ant-api03_AZaz09!#$%&()*+,-./:;<=>?@[]^`{|}~", std::nullopt},
      {check_header_value, "Bearer a\tb", std::nullopt},
      {check_header_value, "a\rb", "the key is not usable in a request header"},
      {check_header_value, "a\x7f", "the key is not usable in a request header"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(false, c.value), c.en) << '"' << c.value << '"';
}

TEST(CredentialRules, GermanTextsWhenAskedInGerman) {
  EXPECT_EQ(check_key_label(true, ""), "Die Bezeichnung darf nicht leer sein");
  EXPECT_EQ(check_key_label(true, "-x"), "Die Bezeichnung darf nicht mit „-“ beginnen: \"-x\"");
  EXPECT_EQ(check_key_label(true, "a b"),
            "Die Bezeichnung enthält ' ' – erlaubt sind nur Buchstaben, Ziffern, „-“ und „_“");
  EXPECT_EQ(check_variable_name(true, "1"),
            "Der Variablenname \"1\" ist nicht nutzbar – nur Buchstaben, Ziffern und „_“, und nicht mit "
            "einer Ziffer am Anfang");
  EXPECT_EQ(check_variable_name(true, "HOME"), "HOME ist reserviert – es würde ändern, wie der Agent selbst startet");
  EXPECT_EQ(check_key_text(true, ""), "Der Schlüssel ist leer");
  EXPECT_EQ(check_key_text(true, std::string(1025, 'k')), "Der Schlüssel ist zu lang (mehr als 1024 Zeichen)");
  EXPECT_EQ(check_key_text(true, "a b"),
            "Der Schlüssel enthält ein Leerzeichen oder einen Zeilenumbruch – füge ihn ohne sie ein");
  EXPECT_EQ(check_key_text(true, "a\"b"),
            "Der Schlüssel enthält ein Zeichen, das sich nicht speichern lässt – nur druckbares ASCII ohne "
            "Anführungszeichen oder Backslashes");
  EXPECT_EQ(check_header_value(true, "\n"), "Der Schlüssel lässt sich nicht in einem HTTP-Header verwenden");
}

TEST(KeyCheckWriter, WritesTheTaggedObject) {
  struct Case {
    KeyCheck check;
    std::string want;
  } cases[] = {
      {{KeyCheck::State::Valid, {}}, R"({"state":"valid"})"},
      {{KeyCheck::State::NotChecked, {}}, R"({"state":"not_checked"})"},
      {{KeyCheck::State::CouldNotCheck, "a \"b\"\n"}, R"({"state":"could_not_check","reason":"a \"b\"\n"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::write(c.check), c.want);
  }
}

// Requests of the vendor check go only to servers on 127.0.0.1 made by the test.
class VendorCheck : public ::testing::Test {
 protected:
  // No proxy of the environment may take a request elsewhere.
  testing::ScopedEnv no_proxy_{{"http_proxy", std::nullopt},
                               {"https_proxy", std::nullopt},
                               {"HTTPS_PROXY", std::nullopt},
                               {"ALL_PROXY", std::nullopt}};
  static constexpr std::string_view kKey = "sk-test-0123456789";

  static Result<KeyCheck, std::string> ask(ApiVendor vendor, const LocalHttpServer& server,
                                           std::chrono::milliseconds limit = kVendorTimeLimit,
                                           bool german = false) {
    return ask_vendor(german, vendor, {server.base_url(), true}, kKey, limit);
  }
};

TEST_F(VendorCheck, TheStatusDecides) {
  struct Case {
    int status;
    std::optional<KeyCheck> check;   // else rejected with `rejected`
    std::string rejected;
  } cases[] = {
      {200, KeyCheck{KeyCheck::State::Valid, {}}, {}},
      {204, KeyCheck{KeyCheck::State::Valid, {}}, {}},
      {401, std::nullopt, "Anthropic rejected this key (HTTP 401) — it was not saved"},
      {403, std::nullopt, "Anthropic rejected this key (HTTP 403) — it was not saved"},
      {404, KeyCheck{KeyCheck::State::CouldNotCheck, "the vendor answered HTTP 404"}, {}},
      {429, KeyCheck{KeyCheck::State::CouldNotCheck, "the vendor answered HTTP 429"}, {}},
      {500, KeyCheck{KeyCheck::State::CouldNotCheck, "the vendor answered HTTP 500"}, {}},
  };
  for (const auto& c : cases) {
    LocalHttpServer server({c.status, "", "{\"data\":[]}", false});
    auto got = ask(ApiVendor::Anthropic, server);
    if (c.check) {
      ASSERT_TRUE(got.ok()) << c.status << ": " << got.error();
      EXPECT_EQ(*got, *c.check) << c.status;
    } else {
      ASSERT_FALSE(got.ok()) << c.status;
      EXPECT_EQ(got.error(), c.rejected);
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
  }
  LocalHttpServer refused({401, "", "", false});
  EXPECT_EQ(ask(ApiVendor::OpenAI, refused, kVendorTimeLimit, true).error(),
            "OpenAI hat diesen Schlüssel abgelehnt (HTTP 401) – er wurde nicht gespeichert");
  LocalHttpServer busy({429, "", "", false});
  EXPECT_EQ(ask(ApiVendor::OpenAI, busy, kVendorTimeLimit, true)->reason, "Der Anbieter hat mit HTTP 429 geantwortet");
}

// The lines of a request head after the request line, without the client's own.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n") + 2;
  for (std::size_t end = head.find("\r\n", start); end != std::string::npos;
       start = end + 2, end = head.find("\r\n", start)) {
    std::string line = head.substr(start, end - start);
    if (line.starts_with("Host:") || line.starts_with("Accept:")) continue;
    lines.push_back(line);
  }
  return lines;
}

TEST_F(VendorCheck, SendsOneGetWithTheVendorsHeadersInOrder) {
  struct Case {
    ApiVendor vendor;
    std::vector<std::string> headers;
  } cases[] = {
      {ApiVendor::Anthropic, {"x-api-key: sk-test-0123456789", "anthropic-version: 2023-06-01"}},
      {ApiVendor::OpenAI, {"authorization: Bearer sk-test-0123456789"}},
  };
  for (const auto& c : cases) {
    LocalHttpServer server({200, "", "", false});
    ASSERT_TRUE(ask(c.vendor, server).ok());
    auto heads = server.requests();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /v1/models HTTP/1.1\r\n")) << heads[0];
    EXPECT_EQ(header_lines(heads[0]), c.headers);
  }
}

TEST_F(VendorCheck, ARedirectIsAnAnswerNeverFollowed) {
  LocalHttpServer elsewhere({200, "", "", false});
  LocalHttpServer server({302, "Location: " + elsewhere.base_url() + "/v1/models\r\n", "", false});
  auto got = ask(ApiVendor::OpenAI, server);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (KeyCheck{KeyCheck::State::CouldNotCheck, "the vendor answered HTTP 302"}));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(VendorCheck, NoAnswerIsCouldNotCheckWithoutTheKey) {
  LocalHttpServer silent({200, "", "", true});
  auto got = ask(ApiVendor::Anthropic, silent, std::chrono::milliseconds(300));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->state, KeyCheck::State::CouldNotCheck);
  EXPECT_NE(got->reason.find("timed out"), std::string::npos) << got->reason;
  EXPECT_EQ(got->reason.find(kKey), std::string::npos);

  // A URL holding the key would bring it into the client's words: they are redacted.
  auto refused = ask_vendor(false, ApiVendor::OpenAI, {"http://127.0.0.1:1/" + std::string(kKey), true},
                            kKey, std::chrono::milliseconds(2000));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->state, KeyCheck::State::CouldNotCheck);
  EXPECT_EQ(refused->reason.find(kKey), std::string::npos) << refused->reason;
}

TEST_F(VendorCheck, AnHttpsOnlyEndpointSendsNothingInThePlain) {
  LocalHttpServer server({200, "", "", false});
  auto got = ask_vendor(false, ApiVendor::Anthropic, {server.base_url(), false}, kKey, kVendorTimeLimit);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->state, KeyCheck::State::CouldNotCheck);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(VendorCheck, OnlyTheTwoVariablesAreTried) {
  LocalHttpServer server({401, "", "", false});
  const EnvReader hooks = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "QMR_APP_VENDOR_URL_ANTHROPIC" || name == "QMR_APP_VENDOR_URL_OPENAI") {
      return server.base_url();
    }
    return std::nullopt;
  };
  for (std::string_view variable : {"MY_KEY", "GEMINI_API_KEY", "anthropic_api_key"}) {
    auto got = check_api_key(false, variable, kKey, hooks);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->state, KeyCheck::State::NotChecked) << variable;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(check_api_key(false, "OPENAI_API_KEY", kKey, hooks).ok());
  EXPECT_FALSE(check_api_key(false, "ANTHROPIC_API_KEY", kKey, hooks).ok());
  EXPECT_EQ(server.requests().size(), 2u);

  // A test build given no address asks nobody.
  auto nowhere = check_api_key(false, "OPENAI_API_KEY", kKey, [](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(nowhere.ok());
  EXPECT_EQ(nowhere->state, KeyCheck::State::CouldNotCheck);
}

// The keychain operations against the fake secret-tool, whose entries are files.
class KeychainEntries : public ::testing::Test {
 protected:
  KeychainEntries() {
    testing::make_dirs(keyring_);
    tool_.program = testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
  }

  std::string entry(std::string_view label, std::string_view account) const {
    return keyring_ + "/quillmere-cred-" + std::string(label) + "/" + std::string(account);
  }
  bool has(std::string_view label, std::string_view account) const {
    return std::filesystem::exists(entry(label, account));
  }
  void put(std::string_view label, std::string_view account, std::string_view key) const {
    testing::make_dirs(keyring_ + "/quillmere-cred-" + std::string(label));
    testing::write_file(entry(label, account), key);
  }
  std::string calls() const {
    return std::filesystem::exists(keyring_ + "/calls") ? testing::read_file(keyring_ + "/calls") : "";
  }
  void fail(std::string verb, int code, std::string text, bool echo = false) {
    fail_with(std::move(verb), std::to_string(code), std::move(text), echo);
  }
  void fail_with(std::string verb, std::string code, std::string text, bool echo = false) {
    failing_.reset();
    failing_.emplace(testing::ScopedEnv::Vars{{"FAKE_KEYRING_FAIL", verb},
                                              {"FAKE_KEYRING_FAIL_CODE", code},
                                              {"FAKE_KEYRING_FAIL_ERR", text},
                                              {"FAKE_KEYRING_FAIL_ECHO", echo ? "1" : "0"}});
  }

  testing::Isolated iso_;
  std::string keyring_ = iso_.path("keyring");
  testing::ScopedEnv keyring_env_{{"FAKE_KEYRING", keyring_}};
  KeychainTool tool_{system_runner(), {}};
  // The same tool, its failures worded in German.
  KeychainTool in_german() const { return {tool_.runner, tool_.program, true}; }
  std::optional<testing::ScopedEnv> failing_;
};

TEST_F(KeychainEntries, StoreHandsTheKeyOnStandardInputOnly) {
  EXPECT_EQ(store_keychain_entry(tool_, "work", "ANTHROPIC_API_KEY", "sk-secret-1"), std::nullopt);
  EXPECT_EQ(testing::read_file(entry("work", "ANTHROPIC_API_KEY")), "sk-secret-1");
  EXPECT_EQ(calls(),
            "store --label=quillmere-cred-work service quillmere-cred-work account ANTHROPIC_API_KEY\n");
  // Stored again under the same account: updated in place.
  EXPECT_EQ(store_keychain_entry(tool_, "work", "ANTHROPIC_API_KEY", "sk-secret-2"), std::nullopt);
  EXPECT_EQ(testing::read_file(entry("work", "ANTHROPIC_API_KEY")), "sk-secret-2");
  EXPECT_EQ(calls().find("sk-secret"), std::string::npos);
}

TEST_F(KeychainEntries, RulesAreCheckedBeforeAnyToolRuns) {
  EXPECT_EQ(store_keychain_entry(tool_, "-x", "A", "k"), "label must not start with '-': \"-x\"");
  EXPECT_EQ(store_keychain_entry(tool_, "w", "PATH", "k"), "PATH is reserved — it would change how the agent itself starts");
  EXPECT_EQ(store_keychain_entry(tool_, "w", "A", "k k"), "the key contains a space or line break — paste it without them");
  EXPECT_EQ(delete_keychain_entry(tool_, "a b", "A"), "label contains ' ' — only letters, digits, '-' and '_'");
  EXPECT_EQ(keychain_entry_state(tool_, "").error(), "label must not be empty");
  EXPECT_EQ(calls(), "");
}

TEST_F(KeychainEntries, FailedStoresSayHowAndNeverShowTheKey) {
  fail("store", 36, "secret-tool: User interaction is not allowed.", /*echo=*/true);
  EXPECT_EQ(store_keychain_entry(tool_, "work", "A", "sk-secret-9"),
            "the keychain did not store the key (exit status 36: User interaction is not allowed)");
  fail("store", 3, "oops: sk-secret-9 returned -25300 now");
  EXPECT_EQ(store_keychain_entry(tool_, "work", "A", "sk-secret-9"),
            "the keychain did not store the key (exit status 3: returned -25300)");
  fail("store", 1, "sk-secret-9 returned -x");
  EXPECT_EQ(store_keychain_entry(in_german(), "work", "A", "sk-secret-9"),
            "Der Schlüsselbund hat den Schlüssel nicht gespeichert (Exit-Status 1)");
  EXPECT_FALSE(has("work", "A"));

  const KeychainTool missing{system_runner(), iso_.path("bin/no-such-tool")};
  auto text = store_keychain_entry(missing, "work", "A", "sk-secret-9");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("could not run the keychain tool: ")) << *text;
  EXPECT_EQ(keychain_entry_state(missing, "work").error(), *text);
  EXPECT_EQ(delete_keychain_entry(missing, "work", "A"), *text);
}

TEST_F(KeychainEntries, AToolKilledByASignalIsToldFromOneThatExited) {
  fail_with("store", "KILL", "");
  EXPECT_EQ(store_keychain_entry(tool_, "work", "A", "sk-secret-9"),
            "the keychain did not store the key (killed by a signal)");
  EXPECT_EQ(store_keychain_entry(in_german(), "work", "A", "sk-secret-9"),
            "Der Schlüsselbund hat den Schlüssel nicht gespeichert (durch ein Signal beendet)");
  fail("store", 137, "");
  EXPECT_EQ(store_keychain_entry(tool_, "work", "A", "sk-secret-9"),
            "the keychain did not store the key (exit status 137)");

  put("work", "A", "sk-1");
  fail_with("clear", "KILL", "");
  EXPECT_EQ(delete_keychain_entry(tool_, "work", "A"),
            "the keychain did not delete the entry for A (signal: 9 (SIGKILL))");
  fail("clear", 137, "");
  EXPECT_EQ(delete_keychain_entry(tool_, "work", "A"), "the keychain did not delete the entry for A (exit status: 137)");
}

TEST_F(KeychainEntries, FailureTextPicksTheFirstDetail) {
  struct Case {
    std::string errors;
    std::string want;
  } cases[] = {
      {"", "base (exit status 2)"},
      {"x returned -25300 and The specified item could not be found",
       "base (exit status 2: The specified item could not be found)"},
      {"The specified item could not be found. User interaction is not allowed",
       "base (exit status 2: User interaction is not allowed)"},
      {"returned -x, then returned -7", "base (exit status 2)"},
      {"call returned -44.", "base (exit status 2: returned -44)"},
  };
  for (const auto& c : cases) EXPECT_EQ(keychain_failure_text(false, "base", 2, c.errors), c.want) << c.errors;
}

TEST_F(KeychainEntries, LookUpNamesTheAccountNeverTheKey) {
  EXPECT_EQ(keychain_entry_state(tool_, "work").value(), std::nullopt);
  put("work", "OPENAI_API_KEY", "sk-secret-3");
  EXPECT_EQ(keychain_entry_state(tool_, "work").value(), "OPENAI_API_KEY");
  EXPECT_EQ(calls(), "search service quillmere-cred-work\nsearch service quillmere-cred-work\n");
  fail("search", 1, "secret-tool: Cannot create an item in a locked collection");
  EXPECT_EQ(keychain_entry_state(tool_, "work").value(), std::nullopt);
}

TEST_F(KeychainEntries, DeleteCountsOnlyAnAbsentEntryAsDeleted) {
  put("work", "A", "k1");
  EXPECT_EQ(delete_keychain_entry(tool_, "work", "A"), std::nullopt);
  EXPECT_FALSE(has("work", "A"));
  // Already gone: the clear fails, the search finds nothing.
  EXPECT_EQ(delete_keychain_entry(tool_, "work", "A"), std::nullopt);

  put("work", "A", "k1");
  fail("clear", 1, "secret-tool: no");
  EXPECT_EQ(delete_keychain_entry(tool_, "work", "A"), "the keychain did not delete the entry for A (exit status: 1)");
  EXPECT_TRUE(has("work", "A"));

  // The search that should tell cannot: that is no proof of absence either.
  fail("clear search", 4, "");
  EXPECT_EQ(delete_keychain_entry(in_german(), "work", "A"), "Der Schlüsselbund hat den Eintrag für A nicht gelöscht (exit status: 4)");
}

TEST_F(KeychainEntries, StrayRemovalLeavesOnlyTheKeysOwnAccount) {
  put("work", "A_OLD", "k0");
  put("work", "B_OLD", "k1");
  put("work", "NEW", "k2");
  put("work", "Z_OLD", "k3");  // shown after the key's own entry, and still a stray
  EXPECT_EQ(remove_stray_entries(tool_, "work", "NEW"), std::nullopt);
  EXPECT_FALSE(has("work", "A_OLD"));
  EXPECT_FALSE(has("work", "B_OLD"));
  EXPECT_FALSE(has("work", "Z_OLD"));
  EXPECT_TRUE(has("work", "NEW"));

  put("work", "A_OLD", "k0");
  fail("clear", 1, "");
  EXPECT_EQ(remove_stray_entries(tool_, "work", "NEW"), "A_OLD");
  EXPECT_TRUE(has("work", "A_OLD"));
}

}  // namespace
}  // namespace qmr::app
