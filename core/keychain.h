#pragma once
// The user's keychain: secrets kept outside any project (this computer's signing key, named
// credentials, a reviewer's token). Reached through the macOS tool `security` and, where that
// is missing or finds nothing, the Secret Service tool `secret-tool`. A value never goes on a
// command line: it travels on standard input and comes back on standard output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

// Always this path: the tool is never looked up on the search path.
inline constexpr const char* kSecurityTool = "/usr/bin/security";
inline constexpr const char* kSecretTool = "secret-tool";

struct KeychainError {
  enum class Kind { NoTool, Tool, BadValue };
  Kind kind = Kind::NoTool;
  std::string program;  // Tool: "security" or "secret-tool"
  std::string detail;   // Tool: what went wrong

  static KeychainError no_tool() { return {Kind::NoTool, {}, {}}; }
  static KeychainError tool(std::string program, std::string detail) {
    return {Kind::Tool, std::move(program), std::move(detail)};
  }
  static KeychainError bad_value() { return {Kind::BadValue, {}, {}}; }

  std::string text() const;
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

// A stored value: the bytes as the tool printed them, trailing line feeds removed.
using KeychainValue = std::optional<std::string>;

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual Result<KeychainValue, KeychainError> lookup(const std::string& service,
                                                      const std::string& account) const = 0;
  virtual Result<Unit, KeychainError> store(const std::string& service,
                                            const std::string& account,
                                            const std::string& value) const = 0;
  // At most one account from each tool: the first tool's first.
  virtual Result<std::vector<std::string>, KeychainError> accounts(
      const std::string& service) const = 0;
  // The value of the first entry of the service, whatever its account.
  virtual Result<KeychainValue, KeychainError> lookup_service(
      const std::string& service) const = 0;
  virtual Result<bool, KeychainError> has_service(const std::string& service) const = 0;
  // Stores the value unless the entry holds one already, then reads the entry back: the
  // answer is what it holds, which is what every later lookup gives.
  virtual Result<std::string, KeychainError> store_once(const std::string& service,
                                                        const std::string& account,
                                                        const std::string& value) const;
};

// Runs the tools afresh on every call; keeps nothing.
class ToolKeychain final : public Keychain {
 public:
  // With `store_lock`, `store_once` holds that file locked, so that processes of this user
  // that make the same entry at once take turns: the tools themselves replace what another
  // process stored a moment before.
  explicit ToolKeychain(const Runner& runner, std::string store_lock = {})
      : runner_(runner), store_lock_(std::move(store_lock)) {}

  Result<KeychainValue, KeychainError> lookup(const std::string& service,
                                              const std::string& account) const override;
  Result<Unit, KeychainError> store(const std::string& service, const std::string& account,
                                    const std::string& value) const override;
  Result<std::vector<std::string>, KeychainError> accounts(
      const std::string& service) const override;
  Result<KeychainValue, KeychainError> lookup_service(const std::string& service) const override;
  Result<bool, KeychainError> has_service(const std::string& service) const override;
  Result<std::string, KeychainError> store_once(const std::string& service,
                                                const std::string& account,
                                                const std::string& value) const override;

 private:
  const Runner& runner_;
  std::string store_lock_;
};

// The lock file of this user's `store_once` runs: "keychain.lock" in the state directory.
std::string keychain_store_lock(const Environment& env);

// What a tool that ran and failed said: its standard error without a leading "{program}: ",
// else "exited {code}" when it said nothing.
std::string tool_failure_detail(std::string_view program, std::string_view stderr_text,
                                int code);

// The accounts that `secret-tool search` wrote on its standard error, in order; the first.
std::vector<std::string> secret_tool_accounts(std::string_view stderr_text);
std::optional<std::string> secret_tool_account(std::string_view stderr_text);

// A value `store` accepts: not empty, printable ASCII without spaces, quotes or backslashes.
bool is_storable_value(std::string_view value);

// A service or account name that may stand in the line given to `security -i`.
bool is_keychain_line_name(std::string_view name);

}  // namespace qmr
