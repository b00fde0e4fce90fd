// The app's keychain entries against a real Secret Service through the real secret-tool
// (see tests/support/real_keyring.h), read back the way a member gets its key: through
// the command-line tool's credential-exec.
#include <gtest/gtest.h>

#include "app/core/keys/credentials.h"
#include "core/sys/runner.h"
#include "tests/support/isolated.h"
#include "tests/support/real_keyring.h"

namespace qmr::app {
namespace {

using testing::KeyringIntegration;

TEST_F(KeyringIntegration, AStoredKeyReachesAMemberThroughCredentialExec) {
  const KeychainTool tool{system_runner(), "secret-tool"};
  const std::string key = "sk-real-Value~1_#";

  // An entry of another account under the same label goes when the key is stored.
  ASSERT_EQ(store_keychain_entry(tool, "itest", "OLD_TOKEN", "old-value"), std::nullopt);
  ASSERT_EQ(store_keychain_entry(tool, "itest", "MY_TOKEN", key), std::nullopt);
  EXPECT_EQ(remove_stray_entries(tool, "itest", "MY_TOKEN"), std::nullopt);
  auto state = keychain_entry_state(tool, "itest");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, "MY_TOKEN");

  auto run = system_runner().run(
      Command{testing::qmr_binary(),
              {"credential-exec", "itest", "--", "sh", "-c",
               "printf '%s|%s' \"$MY_TOKEN\" \"${OLD_TOKEN-unset}\""}});
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->code, 0) << run->stderr_text;
  EXPECT_EQ(run->stdout_bytes, key + "|unset");

  EXPECT_EQ(delete_keychain_entry(tool, "itest", "MY_TOKEN"), std::nullopt);
  // Gone already: still deleted.
  EXPECT_EQ(delete_keychain_entry(tool, "itest", "MY_TOKEN"), std::nullopt);
  state = keychain_entry_state(tool, "itest");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, std::nullopt);
}

}  // namespace
}  // namespace qmr::app
