// The keychain and named credentials against a real Secret Service (see
// tests/support/real_keyring.h): /usr/bin/security is not there, so every operation goes
// through the real secret-tool.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/credentials.h"
#include "core/keychain.h"
#include "tests/support/real_keyring.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::KeyringIntegration;

TEST_F(KeyringIntegration, StoreLookUpListAndFindByService) {
  ToolKeychain keychain(runner());
  // `!` is 33 and `~` is 126, so this value holds both ends of the range that is_storable_value
  // accepts.
  ASSERT_TRUE(keychain.store("qmr-test-service", "alice", "first~Value!").ok());

  auto value = keychain.lookup("qmr-test-service", "alice");
  ASSERT_TRUE(value.ok()) << value.error().text();
  EXPECT_EQ(*value, KeychainValue("first~Value!"));

  auto names = keychain.accounts("qmr-test-service");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{"alice"});

  auto any = keychain.lookup_service("qmr-test-service");
  ASSERT_TRUE(any.ok()) << any.error().text();
  EXPECT_EQ(*any, KeychainValue("first~Value!"));

  auto has = keychain.has_service("qmr-test-service");
  ASSERT_TRUE(has.ok()) << has.error().text();
  EXPECT_TRUE(*has);

  // Storing again replaces the value in place.
  ASSERT_TRUE(keychain.store("qmr-test-service", "alice", "second").ok());
  // The same service and account must now give the new value, with no trace of the first.
  EXPECT_EQ(*keychain.lookup("qmr-test-service", "alice"), KeychainValue("second"));
  EXPECT_EQ(*keychain.accounts("qmr-test-service"), std::vector<std::string>{"alice"});
}

TEST_F(KeyringIntegration, NothingStoredIsNotAnError) {
  ToolKeychain keychain(runner());
  ASSERT_TRUE(keychain.store("qmr-test-other", "bob", "v").ok());

  // The first pair has an unknown service with an account that exists elsewhere, the second a
  // known service with an unknown account, so both attributes have to narrow the search.
  for (auto [service, account] : {std::pair{"qmr-test-none", "bob"},
                                  std::pair{"qmr-test-other", "carol"}}) {
    auto value = keychain.lookup(service, account);
    ASSERT_TRUE(value.ok()) << value.error().text();
    EXPECT_EQ(*value, KeychainValue());
  }
  auto names = keychain.accounts("qmr-test-none");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_TRUE(names->empty());
  auto any = keychain.lookup_service("qmr-test-none");
  ASSERT_TRUE(any.ok()) << any.error().text();
  EXPECT_EQ(*any, KeychainValue());
  auto has = keychain.has_service("qmr-test-none");
  ASSERT_TRUE(has.ok()) << has.error().text();
  EXPECT_FALSE(*has);
}

// The blank makes store refuse the value before it runs a tool, and has_service then confirms in
// the real keyring that no entry was made.
TEST_F(KeyringIntegration, RefusedValueLeavesNoEntry) {
  ToolKeychain keychain(runner());
  EXPECT_EQ(keychain.store("qmr-test-refused", "dave", "has space").error().kind,
            KeychainError::Kind::BadValue);
  EXPECT_FALSE(*keychain.has_service("qmr-test-refused"));
}

TEST_F(KeyringIntegration, NamedCredentials) {
  ToolKeychain keychain(runner());
  ASSERT_TRUE(keychain.store("quillmere-cred-openai", "OPENAI_API_KEY", "sk-test-123").ok());
  // The name passes store's check, since it holds only letters and an underscore, so this entry
  // really is in the keyring when it is asked for below.
  ASSERT_TRUE(keychain.store("quillmere-cred-sneaky", "LD_PRELOAD", "/tmp/x.so").ok());

  auto pair = credential_env(keychain, "openai");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(*pair, (CredentialPair{"OPENAI_API_KEY", "sk-test-123"}));

  // Although the entry exists, the expected error is the same NoEntry as for "absent", which was
  // not stored at all.
  EXPECT_EQ(credential_env(keychain, "sneaky").error(),
            (CredentialError{CredentialError::Kind::NoEntry, "sneaky"}));
  EXPECT_EQ(credential_env(keychain, "absent").error(),
            (CredentialError{CredentialError::Kind::NoEntry, "absent"}));
}

TEST_F(KeyringIntegration, CredentialRecordPathWithTheRealDigestTool) {
  fs::path repo = fs::path(sandbox()) / "home" / "repo";
  fs::create_directories(repo / ".worktrees" / "dev");
  // Gives the same worktree a second path, through a symbolic link to the repository.
  fs::create_directory_symlink(repo, fs::path(sandbox()) / "home" / "link");

  // The expected record name is worked out here with libsodium: the SHA-256 of the canonical path,
  // in which symbolic links are resolved.
  std::string canonical = fs::canonical(repo / ".worktrees" / "dev").string();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(canonical.data()),
                     canonical.size());
  // Two hex digits for each of the 32 digest bytes and one byte for the terminating zero make 65.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

  const std::string dir = credentials_dir(Environment::of_process());
  EXPECT_EQ(dir, sandbox() + "/state/quillmere/credentials");
  auto direct = credential_record_path(dir, runner(), (repo / ".worktrees" / "dev").string());
  auto linked = credential_record_path(
      dir, runner(), (fs::path(sandbox()) / "home" / "link" / ".worktrees" / "dev").string());
  EXPECT_EQ(direct, dir + "/" + hex);
  // Both spellings must lead to one record; hashing the path as given would yield two different
  // names.
  EXPECT_EQ(linked, direct);
}

}  // namespace
}  // namespace qmr
