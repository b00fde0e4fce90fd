#pragma once
// The fixture of tests that use the real Secret Service through the real `secret-tool`.
// They run only under tests/keyring/run, which starts a private D-Bus session with a fresh,
// unlocked keyring and points HOME and the XDG folders into a temporary folder. Anywhere
// else they skip, so no test reaches the user's own keyring.
//
//   TEST_F(KeyringIntegration, Something) { ToolKeychain keychain(runner()); … }
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/sys/runner.h"

namespace qmr::testing {

class KeyringIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sandbox = std::getenv("QMR_REAL_KEYRING");
    if (sandbox == nullptr || *sandbox == '\0') {
      GTEST_SKIP() << "needs the private keyring session of tests/keyring/run";
    }
    sandbox_ = sandbox;
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home != nullptr && home == sandbox_ + "/home")
        << "HOME must be the sandbox's home folder";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && *bus != '\0') << "no private D-Bus session";
  }

  const Runner& runner() const { return system_runner(); }
  // The temporary folder that holds the session's home, XDG folders and keyring.
  const std::string& sandbox() const { return sandbox_; }

 private:
  std::string sandbox_;
};

}  // namespace qmr::testing
