/*
 * Turns a credential label into one environment variable and its value, read from the keychain,
 * and works out where a worktree's credential record lies. The label is checked first, then the
 * accounts of its service are listed, and the first name that may be set is looked up. The
 * record's path comes from hashing the worktree's canonical path with an external digest tool,
 * with a second tool to fall back on.
 */
#include "core/credentials.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/dirs.h"
#include "core/text.h"

namespace qmr {
namespace {

// Written out by range so that the answer does not depend on the locale, as isalpha's can.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// These match whole names only and are case-sensitive: "PATH" is refused, "PATHS" and "Path" are
// not.
constexpr std::array<std::string_view, 23> kRefusedNames = {
    "IFS",     "ENV",      "PWD",       "PS4",           "UID",    "PATH",
    "HOME",    "USER",     "TERM",      "EUID",          "PPID",   "SHELL",
    "OLDPWD",  "TMPDIR",   "CDPATH",    "GROUPS",        "RANDOM", "LINENO",
    "LOGNAME", "SECONDS",  "BASHOPTS",  "SHELLOPTS",     "PROMPT_COMMAND"};
// "TMUX" has no underscore, so it covers the bare name as well as "TMUX_PANE". "BASH_" refuses
// "BASH_ENV" but leaves "BASH" itself permitted.
constexpr std::array<std::string_view, 5> kRefusedPrefixes = {"BASH_", "LD_", "DYLD_", "TMUX",
                                                              "QMR_"};

// The first white-space-separated word of a digest tool's answer.
std::optional<std::string> first_word(const std::string& out) {
  auto words = text::split_white_space(out);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

}  // namespace

bool is_credential_label(std::string_view label) {
  if (label.empty() || label.front() == '-') return false;
  for (char c : label) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_env_var_name(std::string_view name) {
  if (name.empty() || is_ascii_digit(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_refused_env_name(std::string_view name) {
  for (auto n : kRefusedNames) {
    if (name == n) return true;
  }
  for (auto p : kRefusedPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

std::string credential_service(std::string_view label) {
  return std::string(kCredentialServicePrefix) + std::string(label);
}

Result<CredentialPair, CredentialError> credential_env(const Keychain& keychain,
                                                       std::string_view label) {
  auto fail = [&](CredentialError::Kind kind) {
    return err(CredentialError{kind, std::string(label)});
  };
  if (!is_credential_label(label)) return fail(CredentialError::Kind::BadLabel);
  std::string service = credential_service(label);

  // A listing that fails is reported as NoEntry, the same as a service with no usable account.
  auto names = keychain.accounts(service);
  if (!names) return fail(CredentialError::Kind::NoEntry);
  // Points into names, which must stay alive and unchanged until the pair is returned.
  const std::string* chosen = nullptr;
  for (const auto& name : *names) {
    if (is_env_var_name(name) && !is_refused_env_name(name)) {
      chosen = &name;
      break;
    }
  }
  if (!chosen) return fail(CredentialError::Kind::NoEntry);

  auto value = keychain.lookup(service, *chosen);
  // A failed read and an account that vanished after the listing both count as Unreadable; a value
  // that is there but has no bytes is Empty.
  if (!value || !value->has_value()) return fail(CredentialError::Kind::Unreadable);
  if ((*value)->empty()) return fail(CredentialError::Kind::Empty);
  return CredentialPair{*chosen, std::move(**value)};
}

std::string credentials_dir(const Environment& env) {
  return (std::filesystem::path(state_dir_from(env.reader())) / "credentials").string();
}

std::optional<std::string> credential_record_path(const std::string& credentials_dir,
                                                  const Runner& runner,
                                                  const std::string& worktree) {
  std::error_code ec;
  // Resolves symbolic links and dots, so every route to a worktree gives the same digest. It fails
  // when the folder does not exist.
  std::filesystem::path canonical = std::filesystem::canonical(worktree, ec);
  if (ec) return std::nullopt;
  const std::string& path = canonical.native();
  if (!text::is_valid_utf8(path)) return std::nullopt;
  auto in_dir = [&](const std::string& name) {
    return (std::filesystem::path(credentials_dir) / name).string();
  };

  auto shasum = runner.output_with_input("shasum", {"-a", "256"}, std::nullopt, path);
  if (shasum) {
    // A shasum that ran and failed ends the search. The fallback is for one that could not be run,
    // or that succeeded without printing a word.
    if (shasum->code != 0) return std::nullopt;
    if (auto word = first_word(shasum->stdout_text)) return in_dir(*word);
  }
  auto sha256sum = runner.output_with_input("sha256sum", {}, std::nullopt, path);
  if (!sha256sum || sha256sum->code != 0) return std::nullopt;
  if (auto word = first_word(sha256sum->stdout_text)) return in_dir(*word);
  return std::nullopt;
}

std::string record_first_line(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  // Without a line feed find gives npos, and substr then takes the whole text. A carriage return
  // before the line feed stays in the line.
  std::string line = bytes->substr(0, bytes->find('\n'));
  if (!text::is_valid_utf8(line)) return {};
  return line;
}

}  // namespace qmr
