// The credential commands over an in-memory settings record, the fake secret-tool and a
// vendor on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/keys/credentials.h"
#include "app/core/texts/i18n.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/local_http.h"

namespace qmr::app {
namespace {

using testing::LocalHttpServer;

class CredentialCommands : public ::testing::Test {
 protected:
  CredentialCommands() {
    testing::make_dirs(keyring_);
    tool_.program = testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    setenv("FAKE_KEYRING", keyring_.c_str(), 1);
  }
  ~CredentialCommands() override {
    unsetenv("FAKE_KEYRING");
    unsetenv("FAKE_KEYRING_FAIL");
  }

  ReadKept reader() {
    return [this] { return kept_; };
  }
  ChangeKept changer() {
    return [this](const std::function<void(KeptCredentials&)>& f) -> std::optional<std::string> {
      if (save_fails_) return std::string("no folder for settings.json");
      f(kept_);
      ++saves_;
      return std::nullopt;
    };
  }
  EnvReader hooks() {
    return [this](const std::string& name) -> std::optional<std::string> {
      if (name.starts_with("QMR_APP_VENDOR_URL_") && vendor_) return vendor_->base_url();
      return std::nullopt;
    };
  }
  Result<std::optional<std::string>, std::string> save(std::string vendor, std::string label,
                                                       std::string variable, std::string key) {
    CredentialSave request{std::move(vendor), std::move(label), std::move(variable), std::move(key)};
    auto answer = save_credential(request, tool_, hooks(), reader(), changer());
    EXPECT_TRUE(request.value.empty());
    return answer;
  }
  std::string entry(std::string_view label, std::string_view account) const {
    return keyring_ + "/quillmere-cred-" + std::string(label) + "/" + std::string(account);
  }
  std::optional<std::string> stored(std::string_view label, std::string_view account) const {
    if (!std::filesystem::exists(entry(label, account))) return std::nullopt;
    return testing::read_file(entry(label, account));
  }
  void put(std::string_view label, std::string_view account, std::string_view key) const {
    testing::make_dirs(keyring_ + "/quillmere-cred-" + std::string(label));
    testing::write_file(entry(label, account), key);
  }
  std::string calls() const {
    return std::filesystem::exists(keyring_ + "/calls") ? testing::read_file(keyring_ + "/calls") : "";
  }

  testing::Isolated iso_;
  std::string keyring_ = iso_.path("keyring");
  KeychainTool tool_{system_runner(), {}};
  KeptCredentials kept_;
  bool save_fails_ = false;
  int saves_ = 0;
  std::optional<LocalHttpServer> vendor_;
};

TEST_F(CredentialCommands, TheVendorsAnswerDecidesWhatIsKept) {
  vendor_.emplace(LocalHttpServer::Answer{200, "", "", false});
  auto answer = save("anthropic", "work", "ANTHROPIC_API_KEY", "sk-good-1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(stored("work", "ANTHROPIC_API_KEY"), "sk-good-1");
  ASSERT_EQ(kept_.credentials.size(), 1u);
  EXPECT_EQ(kept_.credentials[0].check, (KeyCheck{KeyCheck::State::Valid, {}}));
  EXPECT_GT(kept_.credentials[0].checked_at, 1700000000u);

  // Refused by the vendor: nothing stored, the earlier key stays as it was.
  vendor_.emplace(LocalHttpServer::Answer{401, "", "", false});
  const auto before = kept_.credentials;
  answer = save("anthropic", "work", "ANTHROPIC_API_KEY", "sk-bad-2");
  EXPECT_EQ(answer.error(), "Anthropic rejected this key (HTTP 401) — it was not saved");
  EXPECT_EQ(stored("work", "ANTHROPIC_API_KEY"), "sk-good-1");
  EXPECT_EQ(kept_.credentials, before);

  // The vendor could not say: kept, with the reason; entries sorted by label.
  vendor_.emplace(LocalHttpServer::Answer{500, "", "", false});
  answer = save("other", "Alpha", "OPENAI_API_KEY", "sk-unsure-3");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(stored("Alpha", "OPENAI_API_KEY"), "sk-unsure-3");
  ASSERT_EQ(kept_.credentials.size(), 2u);
  EXPECT_EQ(kept_.credentials[0].label, "Alpha");
  EXPECT_EQ(kept_.credentials[0].vendor, "other");
  EXPECT_EQ(kept_.credentials[0].check,
            (KeyCheck{KeyCheck::State::CouldNotCheck, "the vendor answered HTTP 500"}));

  // Not a variable a vendor is asked about: no request.
  answer = save("gemini", "g", "GEMINI_API_KEY", "g-4");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(kept_.credentials[1].check.state, KeyCheck::State::NotChecked);
  EXPECT_EQ(vendor_->requests().size(), 1u);
  EXPECT_EQ(calls().find("sk-"), std::string::npos);
}

TEST_F(CredentialCommands, BadRequestsChangeNothingAnywhere) {
  vendor_.emplace(LocalHttpServer::Answer{200, "", "", false});
  struct Case {
    const char* vendor;
    const char* label;
    const char* variable;
    const char* key;
    std::string want;
  } cases[] = {
      {"Anthropic", "w", "ANTHROPIC_API_KEY", "k", "unknown vendor \"Anthropic\""},
      {"openai", "-w", "OPENAI_API_KEY", "k", "label must not start with '-': \"-w\""},
      {"openai", "w", "LD_PRELOAD", "k", "LD_PRELOAD is reserved — it would change how the agent itself starts"},
      {"openai", "w", "OPENAI_API_KEY", "k k", "the key contains a space or line break — paste it without them"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.vendor, c.label, c.variable, c.key).error(), c.want);
  tool_.german = true;
  EXPECT_EQ(save("x", "w", "A", "k").error(), "Unbekannter Anbieter \"x\"");
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(vendor_->requests().empty());
  EXPECT_EQ(saves_, 0);
}

TEST_F(CredentialCommands, SavingAgainReplacesTheEntryAndItsStrays) {
  ASSERT_TRUE(save("other", "work", "MY_KEY", "k1").ok());
  put("work", "STRAY", "s");
  ASSERT_TRUE(save("other", "work", "MY_KEY", "k2").ok());
  EXPECT_EQ(stored("work", "MY_KEY"), "k2");
  EXPECT_EQ(stored("work", "STRAY"), std::nullopt);
  ASSERT_EQ(kept_.credentials.size(), 1u);

  // A new variable: the old account goes.
  ASSERT_EQ(*save("other", "work", "NEW_KEY", "k3"), std::nullopt);
  EXPECT_EQ(stored("work", "MY_KEY"), std::nullopt);
  ASSERT_EQ(kept_.credentials.size(), 1u);
  EXPECT_EQ(kept_.credentials[0].variable, "NEW_KEY");

  // The old account cannot be deleted: named as left behind, the save still succeeds.
  setenv("FAKE_KEYRING_FAIL", "clear", 1);
  auto answer = save("other", "work", "THIRD_KEY", "k4");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "NEW_KEY");
  EXPECT_EQ(kept_.credentials[0].variable, "THIRD_KEY");
}

TEST_F(CredentialCommands, AFailedSettingsSaveTakesTheKeyAwayAgain) {
  save_fails_ = true;
  EXPECT_EQ(save("other", "work", "MY_KEY", "k1").error(), "the key was not saved — no folder for settings.json");
  EXPECT_EQ(stored("work", "MY_KEY"), std::nullopt);

  kept_.credentials.push_back({"work", "MY_KEY", "other", {}, 5});
  put("work", "MY_KEY", "k0");
  tool_.german = true;
  EXPECT_EQ(save("other", "work", "MY_KEY", "k1").error(),
            "Der Schlüssel wurde nicht gespeichert – no folder for settings.json; der frühere Schlüssel "
            "unter „work“ ist auch weg – speichere ihn erneut");
  tool_.german = false;

  setenv("FAKE_KEYRING_FAIL", "clear", 1);
  EXPECT_EQ(save("other", "work", "MY_KEY", "k2").error(),
            "the key was not saved — no folder for settings.json; it is still in the keychain under "
            "'work' (the keychain did not delete the entry for MY_KEY (exit status: 1)); the earlier "
            "key under 'work' is gone too — save it again");
  EXPECT_EQ(stored("work", "MY_KEY"), "k2");
}

TEST_F(CredentialCommands, ListShowsWhatTheKeychainHoldsWithoutReadingKeys) {
  kept_.project_credentials = {{"zeta", "b"}, {"alpha", "a"}};
  auto empty = list_credentials(tool_, reader());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, R"({"supported":true,"keys":[],"projectChoices":{"alpha":"a","zeta":"b"}})");
  EXPECT_EQ(calls(), "");

  kept_.credentials = {{"a", "A_KEY", "openai", {KeyCheck::State::Valid, {}}, 7},
                       {"b", "B_KEY", "other", {KeyCheck::State::CouldNotCheck, "no \"net\""}, 8},
                       {"c", "C_KEY", "gemini", {}, 9},
                       {"-bad", "D_KEY", "other", {}, 0}};
  put("a", "A_KEY", "k");
  put("c", "SOMEONE_ELSE", "k");
  auto listed = list_credentials(tool_, reader());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed,
            R"({"supported":true,"keys":[)"
            R"({"label":"a","variable":"A_KEY","vendor":"openai","check":{"state":"valid"},"checkedAt":7,"keychain":{"state":"present"}},)"
            R"({"label":"b","variable":"B_KEY","vendor":"other","check":{"state":"could_not_check","reason":"no \"net\""},"checkedAt":8,"keychain":{"state":"missing"}},)"
            R"({"label":"c","variable":"C_KEY","vendor":"gemini","check":{"state":"not_checked"},"checkedAt":9,"keychain":{"state":"conflict","account":"SOMEONE_ELSE"}},)"
            R"({"label":"-bad","variable":"D_KEY","vendor":"other","check":{"state":"not_checked"},"checkedAt":0,"keychain":{"state":"unknown"}}],)"
            R"("projectChoices":{"alpha":"a","zeta":"b"}})");

  // A tool that cannot be started: unknown for every key; a failing one: missing.
  auto no_tool = list_credentials({system_runner(), iso_.path("bin/none")}, reader());
  EXPECT_NE(no_tool->find(R"("label":"a","variable":"A_KEY","vendor":"openai","check":{"state":"valid"},"checkedAt":7,"keychain":{"state":"unknown"})"),
            std::string::npos);
  setenv("FAKE_KEYRING_FAIL", "search", 1);
  auto locked = list_credentials(tool_, reader());
  EXPECT_EQ(locked->find("present"), std::string::npos);
}

TEST_F(CredentialCommands, DeleteRemovesTheEntryAndEveryChoiceOfIt) {
  kept_.credentials = {{"a", "A_KEY", "openai", {}, 1}, {"b", "B_KEY", "other", {}, 2}};
  kept_.project_credentials = {{"p1", "a"}, {"p2", "b"}, {"p3", "a"}};
  put("a", "A_KEY", "k");
  EXPECT_EQ(delete_credential("a", tool_, reader(), changer()), std::nullopt);
  EXPECT_EQ(stored("a", "A_KEY"), std::nullopt);
  ASSERT_EQ(kept_.credentials.size(), 1u);
  EXPECT_EQ(kept_.project_credentials, (std::map<std::string, std::string>{{"p2", "b"}}));

  // Gone from the keychain already: still deleted.
  EXPECT_EQ(delete_credential("b", tool_, reader(), changer()), std::nullopt);
  EXPECT_TRUE(kept_.credentials.empty());

  // No such entry: the keychain is not asked, the settings are saved unchanged.
  const std::string before = calls();
  saves_ = 0;
  EXPECT_EQ(delete_credential("zzz", tool_, reader(), changer()), std::nullopt);
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(saves_, 1);

  EXPECT_EQ(delete_credential("-x", tool_, reader(), changer()), "label must not start with '-': \"-x\"");
  EXPECT_EQ(saves_, 1);
}

TEST_F(CredentialCommands, ADeleteTheKeychainRefusesKeepsTheRecord) {
  kept_.credentials = {{"a", "A_KEY", "openai", {}, 1}};
  put("a", "A_KEY", "k");
  setenv("FAKE_KEYRING_FAIL", "clear", 1);
  EXPECT_EQ(delete_credential("a", tool_, reader(), changer()),
            "the keychain did not delete the entry for A_KEY (exit status: 1)");
  EXPECT_EQ(kept_.credentials.size(), 1u);
  EXPECT_EQ(saves_, 0);
  // The keychain tool failing to look is no proof that the entry is gone.
  setenv("FAKE_KEYRING_FAIL", "clear search", 1);
  EXPECT_TRUE(delete_credential("a", tool_, reader(), changer()).has_value());
  EXPECT_EQ(saves_, 0);
}

}  // namespace
}  // namespace qmr::app
