#pragma once
// Named credentials: a label names one keychain service ("quillmere-cred-<label>") whose
// entry holds an environment-variable name (the account) and its secret value. The value
// reaches an agent only through its environment. Also the per-worktree credential record,
// which remembers the label a worktree was last started with.
#include <optional>
#include <string>
#include <string_view>

#include "core/keychain.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

inline constexpr std::string_view kCredentialServicePrefix = "quillmere-cred-";

struct CredentialError {
  enum class Kind { BadLabel, NoEntry, Unreadable, Empty };
  Kind kind = Kind::BadLabel;
  std::string label;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

struct CredentialPair {
  std::string name;   // the environment variable
  std::string value;  // its value, bytes as stored
  friend bool operator==(const CredentialPair&, const CredentialPair&) = default;
};

// ASCII letters, digits, '-' and '_'; not empty, not beginning with '-'.
bool is_credential_label(std::string_view label);
// ASCII letters, digits and '_'; not empty, not beginning with a digit.
bool is_env_var_name(std::string_view name);
// Names a credential may never set: the shell's, the loader's, tmux's and qmr's own.
bool is_refused_env_name(std::string_view name);

std::string credential_service(std::string_view label);

// The one (variable, value) pair that the label's keychain service holds.
Result<CredentialPair, CredentialError> credential_env(const Keychain& keychain,
                                                       std::string_view label);

// The state directory's "credentials" folder.
std::string credentials_dir(const Environment& env);

// The worktree's record: the SHA-256 digest of its canonical path, in lowercase hex, inside
// the credentials folder. Nothing when the path or the digest cannot be had.
std::optional<std::string> credential_record_path(const std::string& credentials_dir,
                                                  const Runner& runner,
                                                  const std::string& worktree);

// The label line of a record as read (nullopt: the read failed): its first line, or the
// empty text when that is not UTF-8 or nothing could be read.
std::string record_first_line(const std::optional<std::string>& bytes);

}  // namespace qmr
