/*
 * Runs the setup operations against a scripted gh and two in-memory keychains, so no real program
 * or key store is touched. FakeKeychain gives one preset answer and shows which service was asked
 * for; MemoryKeychain keeps what is stored, which lets a second call see the first one's key. The
 * expected strings are exact, so a change to the JSON layout or to the refusal's wording fails
 * here.
 */
#include "core/init/setup_ops.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/runners.h"

namespace qmr {
namespace {

// Answers has_service with the result given to the constructor. The other methods succeed with
// empty values, and store keeps nothing, so this class cannot show that a key was saved.
class FakeKeychain final : public Keychain {
 public:
  explicit FakeKeychain(Result<bool, KeychainError> has) : has_(std::move(has)) {}
  Result<KeychainValue, KeychainError> lookup(const std::string&, const std::string&) const override { return KeychainValue{}; }
  Result<Unit, KeychainError> store(const std::string&, const std::string&, const std::string&) const override { return Unit{}; }
  Result<std::vector<std::string>, KeychainError> accounts(const std::string&) const override {
    return std::vector<std::string>{};
  }
  Result<KeychainValue, KeychainError> lookup_service(const std::string&) const override { return KeychainValue{}; }
  Result<bool, KeychainError> has_service(const std::string& service) const override {
    asked = service;
    return has_;
  }
  // Mutable because has_service is const and still has to note the service name for the test.
  mutable std::string asked;

 private:
  Result<bool, KeychainError> has_;
};

// Holds entries in memory, as a keychain that works.
class MemoryKeychain final : public Keychain {
 public:
  Result<KeychainValue, KeychainError> lookup(const std::string& service, const std::string& account) const override {
    const auto it = entries_.find({service, account});
    return it == entries_.end() ? KeychainValue{} : KeychainValue{it->second};
  }
  Result<Unit, KeychainError> store(const std::string& service, const std::string& account,
                                    const std::string& value) const override {
    entries_[{service, account}] = value;
    return Unit{};
  }
  Result<std::vector<std::string>, KeychainError> accounts(const std::string&) const override {
    return std::vector<std::string>{};
  }
  Result<KeychainValue, KeychainError> lookup_service(const std::string&) const override { return KeychainValue{}; }
  Result<bool, KeychainError> has_service(const std::string& service) const override {
    // The map is keyed by service and account together, and only the service is known here, so the
    // entries are walked rather than looked up.
    for (const auto& [key, value] : entries_) {
      if (key.first == service) return true;
    }
    return false;
  }

 private:
  mutable std::map<std::pair<std::string, std::string>, std::string> entries_;
};

TEST(SetupOps, GhAnswersOnlyOnSuccess) {
  testing::ScriptedRunner runner([](const testing::RunCall& c) -> Result<RawOutput, RunError> {
    // Two trailing line feeds, so the expected "word" shows that more than one is removed.
    if (c.args[1] == "ok") return RawOutput{"word\n\n", "", 0};
    // Text on standard output with exit code 1: the answer still has to be none.
    if (c.args[1] == "fails") return RawOutput{"printed anyway\n", "error", 1};
    return err(RunError{RunError::Kind::NotFound, "gh", ""});
  });
  const sys::Gh gh(runner, "/repo");
  EXPECT_EQ(gh_answer(gh.search({"ok"})), "word");
  EXPECT_EQ(gh_answer(gh.search({"fails"})), std::nullopt);
  EXPECT_EQ(gh_answer(gh.search({"missing"})), std::nullopt);
  EXPECT_EQ(runner.calls()[0].cwd, "/repo");
  EXPECT_EQ(runner.calls()[0].program, "gh");
}

TEST(SetupOps, WhatGoesIntoTheProductionRequest) {
  EXPECT_TRUE(is_repository_slug("octo/repo.js"));
  // Covers a missing slash, ".." on either side, a second slash, a blank inside the name, and an
  // empty owner or name.
  for (const char* bad : {"octo", "octo/..", "../x", "a/b/c", "octo/re po", "/x", "octo/"}) {
    EXPECT_FALSE(is_repository_slug(bad)) << bad;
  }
  EXPECT_EQ(production_environment_body("583231"), R"({"reviewers":[{"type":"User","id":583231}]})");
  EXPECT_EQ(production_environment_body({{"Team", {"7"}}, {"User", {"583231"}}}),
            R"({"reviewers":[{"type":"Team","id":7},{"type":"User","id":583231}]})");
  // The third text would close the JSON object early if it were pasted into the body; the last one
  // is not ASCII.
  for (const char* bad : {"", "12a", "1}],\"x\":[{", "-1", " 12", "\xd9\xa3"}) {
    EXPECT_FALSE(production_environment_body(bad).has_value()) << bad;
  }
}

TEST(SetupOps, SigningKeyAndKeychainRefusal) {
  FakeKeychain present(true);
  EXPECT_EQ(signing_key_present(present).value(), true);
  EXPECT_EQ(present.asked, "quillmere-signing-key");

  FakeKeychain failing(err(KeychainError::tool("secret-tool", "access denied")));
  const auto r = signing_key_present(failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "secret-tool: access denied");

  EXPECT_EQ(create_signing_key(failing).error(), "secret-tool: access denied");
  // One keychain serves both calls: the first finds nothing and stores a key, the second finds
  // that key and answers true.
  MemoryKeychain memory;
  EXPECT_EQ(create_signing_key(memory).value(), false);  // made now
  EXPECT_EQ(create_signing_key(memory).value(), true);   // already there

  const InitRefusal refusal = keychain_refusal(r.error());
  EXPECT_EQ(refusal.text, "qmr init: refused at step 5 (signing key) \u2014 the keychain said: secret-tool: access denied");
  EXPECT_EQ(refusal.code, "keychain-refused");
  EXPECT_EQ(refusal.params, (Params{{"said", "secret-tool: access denied"}}));
  EXPECT_EQ(refusal.exit, 25);
}

}  // namespace
}  // namespace qmr
