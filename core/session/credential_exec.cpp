/*
 * Fetches a secret from the keychain, places it in the environment and replaces this process with
 * the given command. `cmd_credential_exec` splits the words into selector and command, then one of
 * two helpers does the lookup. A labelled credential that cannot be had stops the start with a
 * message, held on screen when there is a terminal; a missing reviewer token brings a warning and
 * a start without it. Control does not come back to the caller of the command: it ends in
 * replacement or exit.
 */
#include "core/session/credential_exec.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/context.h"
#include "core/handlers.h"
#include "core/keychain.h"
#include "core/session/files.h"
#include "core/session/tools.h"
#include "core/sys/console.h"
#include "core/sys/runner.h"
#include "core/text.h"

namespace qmr {

namespace {

[[noreturn]] void finish(ExitStatus status) {
  std::fflush(nullptr);
  std::exit(status);
}

[[noreturn]] void run_with_credential(const Keychain& keychain, const std::string& label,
                                      const std::vector<std::string>& command) {
  auto pair = credential_env(keychain, label);
  // Does not return, so `*pair` below is reached only with a credential in hand.
  if (!pair) hold_window_open(credential_failure_text(pair.error()));
  exec_with_env(command, std::move(*pair), {});
}

[[noreturn]] void run_with_reviewer_token(const Keychain& keychain,
                                          const std::vector<std::string>& command) {
  auto token = keychain.lookup_service(std::string(kReviewerTokenService));
  // A failed lookup and one that found nothing take the same fallback below. GITHUB_TOKEN is
  // removed so that an inherited one does not stand beside the token set here.
  if (token && *token) {
    exec_with_env(command, CredentialPair{"GH_TOKEN", std::move(**token)}, {"GITHUB_TOKEN"});
  }
  sys::err_line(
      "qmr: the reviewer token could not be read here — starting without GH_TOKEN or "
      "GITHUB_TOKEN; approvals will fail. See docs/setup.md");
  // Both names go, so the command does not run on a token inherited from this environment.
  exec_with_env(command, std::nullopt, {"GH_TOKEN", "GITHUB_TOKEN"});
}

}  // namespace

std::string credential_failure_text(const CredentialError& failure) {
  const std::string& label = failure.label;
  switch (failure.kind) {
    case CredentialError::Kind::BadLabel:
      return "qmr: \"" + label + "\" is not a credential label -- refusing to start without it.";
    case CredentialError::Kind::NoEntry:
      return "qmr: no credential named \"" + label +
             "\" in the keychain -- refusing to start without it. See docs/setup.md";
    case CredentialError::Kind::Unreadable:
      return "qmr: credential \"" + label +
             "\" is unreadable -- refusing to start without it. See docs/setup.md";
    case CredentialError::Kind::Empty:
      return "qmr: credential \"" + label +
             "\" is empty -- refusing to start without it. See docs/setup.md";
  }
  return {};
}

void exec_with_env(const std::vector<std::string>& command, const std::optional<CredentialPair>& set,
                   const std::vector<std::string>& remove) {
  if (command.empty()) {
    sys::err_line("qmr: credential-exec: no command to run after --");
    finish(kExitUsage);
  }
  Command cmd{.program = command.front(), .args = Args(command.begin() + 1, command.end())};
  for (const auto& name : remove) cmd.env.emplace_back(name, kUnsetEnv);
  if (set) cmd.env.emplace_back(set->name, set->value);
  // Comes back only when the start failed; on success this program is gone and the lines below
  // never run.
  const int failure = replace_process(cmd);
  // The secret must not outlive a failed start in this process's memory.
  for (auto& change : cmd.env) sodium_memzero(change.second.data(), change.second.size());
  sys::err_line("qmr: cannot run " + text::lossy_utf8(command.front()) + ": " +
                error_text(failure));
  finish(126);
}

void hold_window_open(std::string_view text) {
  sys::err_line(text);
  // Without a terminal there is nobody to press Enter, so the wait is skipped.
  if (!::isatty(STDIN_FILENO)) finish(kExitFailed);
  sys::err_line(
      "qmr: this window stays open so the reason above can be read -- press Enter to close it.");
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // A signal does not end the wait. End of input or another read error ends it just as Enter
    // does, and other characters are dropped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  finish(kExitFailed);
}

ExitStatus cmd_credential_exec(const Context& ctx, Words words) {
  if (words.empty()) {
    sys::err_line("qmr: credential-exec: a credential label is required");
    finish(kExitUsage);
  }
  const std::string selector = text::lossy_utf8(words[0]);
  // A `--` is skipped only right after the selector: `x -- sh` runs `sh`, while in `x sh --` it
  // stays an argument of `sh`.
  std::size_t from = words.size() >= 2 && words[1] == "--" ? 2 : 1;
  std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
  ToolKeychain keychain(ctx.runner);
  if (selector == "--reviewer-token") run_with_reviewer_token(keychain, command);
  run_with_credential(keychain, selector, command);
}

}  // namespace qmr
