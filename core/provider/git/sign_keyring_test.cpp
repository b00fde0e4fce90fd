// This computer's signing key against a real Secret Service (see tests/support/real_keyring.h).
#include <gtest/gtest.h>

#include "core/keychain.h"
#include "core/provider/git/sign.h"
#include "tests/support/real_keyring.h"

namespace qmr {
namespace {

using testing::KeyringIntegration;

TEST_F(KeyringIntegration, SigningKeyIsMadeOnceAndNeverReplaced) {
  // The entry is cleared first because machine_signing_key keeps whatever it finds; a key left by
  // an earlier run would be returned and the making of a key would go untested.
  ASSERT_TRUE(runner().run_status("secret-tool",
                                  {"clear", "service", kSigningKeyService, "account",
                                   kSigningKeyAccount},
                                  std::nullopt).ok());
  ToolKeychain keychain(runner());

  auto made = machine_signing_key(keychain);
  ASSERT_TRUE(made.ok()) << log_error_text(made.error());
  auto stored = keychain.lookup(kSigningKeyService, kSigningKeyAccount);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  // What is stored is the 32-byte seed as 64 hex digits, not the key pair. Deriving the pair again
  // from that text must give the same public key, or the next run would sign as someone else.
  const std::string seed = **stored;
  ASSERT_EQ(seed.size(), 64u);
  EXPECT_EQ(made->public_key(), SigningKey::from_seed(*parse_hex<32>(seed)).public_key());

  auto again = machine_signing_key(keychain);
  ASSERT_TRUE(again.ok()) << log_error_text(again.error());
  EXPECT_EQ(again->public_key(), made->public_key());
  // Equal public keys alone would not show a rewrite in another spelling, so the stored text is
  // compared too.
  EXPECT_EQ(*keychain.lookup(kSigningKeyService, kSigningKeyAccount), KeychainValue(seed));

  // Something that is not a key is refused and left where it is.
  ASSERT_TRUE(keychain.store(kSigningKeyService, kSigningKeyAccount, "not-a-key").ok());
  auto refused = machine_signing_key(keychain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, LogError::Kind::SigningKey);
  EXPECT_EQ(*keychain.lookup(kSigningKeyService, kSigningKeyAccount), KeychainValue("not-a-key"));
}

}  // namespace
}  // namespace qmr
