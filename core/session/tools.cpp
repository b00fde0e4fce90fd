/*
 * Builds the argument list that starts an agent. launch_command picks the tool's line, and
 * credential_wrap then puts up to two credential-exec layers around it, the label's inside and the
 * reviewer token's outside. The layers carry the name of a credential or a flag, not its value.
 * Refusals are printed where they arise, so a caller that gets no command from either function has
 * nothing left to explain.
 */
#include "core/session/tools.h"

#include "core/coded.h"
#include "core/credentials.h"
#include "core/provider/selection.h"
#include "core/self.h"
#include "core/sys/console.h"

namespace qmr {

namespace {

// Treats an empty variable like an unset one, so QMR_TOOL="" still gives "claude" and
// QMR_CREDENTIAL="" asks for no credential.
std::optional<std::string> non_empty_env(const Environment& env, const char* name) {
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string code_of(CredentialError::Kind kind) {
  switch (kind) {
    case CredentialError::Kind::BadLabel:
      return "credential-bad-label";
    case CredentialError::Kind::NoEntry:
      return "credential-missing";
    case CredentialError::Kind::Unreadable:
      return "credential-unreadable";
    case CredentialError::Kind::Empty:
      return "credential-empty";
  }
  // Reached only by a value outside the cases above, such as a kind added later without a case of
  // its own.
  return "credential-unreadable";
}

}  // namespace

std::string tool_name(const Environment& env) {
  return non_empty_env(env, "QMR_TOOL").value_or("claude");
}

std::optional<std::string> credential_label(const Environment& env) {
  return non_empty_env(env, "QMR_CREDENTIAL");
}

Result<ToolLookup, ToolRowError> builtin_launch_line(const ToolsFileRead& read,
                                                     std::string_view tool,
                                                     std::string_view context,
                                                     std::optional<std::string_view> settings) {
  auto lookup = tools_table(read, tool, context, settings);
  if (!lookup) return lookup;
  // A launch line from the table wins and keeps its own verified flag; what follows only fills a
  // gap.
  if (lookup->launch) return lookup;
  lookup->verified = false;
  if (tool == "claude") {
    Args line{"claude"};
    // The permission mode goes in only together with a settings file; without one, claude gets
    // just the prompt file.
    if (settings) {
      line.insert(line.end(), {"--settings", std::string(*settings), "--permission-mode", "dontAsk"});
    }
    line.insert(line.end(), {"--append-system-prompt-file", std::string(context)});
    lookup->launch = std::move(line);
  } else if (tool == "codex") {
    // The settings are not passed on to codex. For a tool that is neither of these, launch stays
    // empty, which is a successful lookup that launch_command turns into a refusal.
    lookup->launch = Args{"codex", "--prompt-file", std::string(context)};
  }
  return lookup;
}

std::optional<Args> launch_command(const Environment& env, const std::string& context,
                                   const std::string& settings) {
  const std::string tool = tool_name(env);
  const std::string file = tools_file_path_from(env.reader());
  // Settings are always handed over here, so the built-in claude line always includes --settings
  // on this path.
  auto lookup = builtin_launch_line(read_tools_file(file), tool, context, settings);
  if (!lookup) {
    const auto& wrong = lookup.error();
    print_refusal(make_refusal("qmr: " + wrong.path + ":" + std::to_string(wrong.line) + ": '" +
                                   wrong.tool +
                                   "' has no {context} in its launch command — it would start "
                                   "and never receive its role. Fix the line (see "
                                   "docs/tools.md) or remove it.",
                               "tools-line-wrong",
                               {{"file", wrong.path},
                                {"line", std::to_string(wrong.line)},
                                {"tool", wrong.tool}}));
    return std::nullopt;
  }
  // Printed before the check for a launch line, so the warnings are seen even when the start is
  // then refused.
  for (const auto& warning : lookup->warnings) sys::err_line(warning);
  if (!lookup->launch) {
    print_refusal(make_refusal("qmr: no launch command known for tool '" + tool +
                                   "' — paste " + context +
                                   " as your first message, and consider adding a branch to "
                                   "launch_command() in bin/qmr",
                               "refused"));
    return std::nullopt;
  }
  // Only a warning: an unverified line, which includes the built-in ones, is still returned and
  // run.
  if (!lookup->verified) {
    sys::err_line("qmr: the launch path for " + quote_value(tool, 40) +
                  " has never been run — if this session starts without its role, that is why. See "
                  "docs/tools.md.");
  }
  return lookup->launch;
}

// With the word "work", {claude, --x} becomes {own path, credential-exec, work, --, claude, --x}.
// The "--" marks where the wrapped command begins, so its options stay its own. The result is
// again a plain command and can be wrapped once more.
std::optional<Args> wrap_in_credential_exec(std::string_view word, const Args& command) {
  auto self = program_path();
  if (!self) {
    print_refusal(make_refusal(
        "qmr: cannot find this program's own path — refusing to start without the credential "
        "layer",
        "refused"));
    return std::nullopt;
  }
  Args wrapped{*self, "credential-exec", std::string(word), "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

void warn_no_reviewer_token(const std::string& project) {
  // Only a provider that was read successfully and is Git silences the warning; if the selection
  // fails, the warning is printed.
  if (auto kind = select_provider(project); kind && *kind == ProviderKind::Git) return;
  sys::err_line("qmr: no reviewer token found — approvals will fail. See docs/setup.md");
}

std::optional<Args> credential_wrap(const Environment& env, const Keychain& keychain,
                                    std::string_view role, const Args& launch,
                                    const std::string& project) {
  Args command = launch;
  if (auto label = credential_label(env)) {
    // Checked before the keychain is asked, so a malformed label gets its own message and code.
    if (!is_credential_label(*label)) {
      print_refusal(make_refusal("qmr: '" + *label +
                                     "' is not a credential label (letters, digits, - and _; "
                                     "see QMR_CREDENTIAL)",
                                 "credential-bad-label", {{"label", *label}}));
      return std::nullopt;
    }
    // Read only to prove it is there now; the value itself is dropped at once.
    auto read = credential_env(keychain, *label);
    // The text is the same for each kind of failure; the code from code_of is what tells a missing
    // entry from an empty or unreadable one.
    if (!read) {
      print_refusal(make_refusal("qmr: no readable credential named '" + *label +
                                     "' in the keychain — refusing to start without it. See "
                                     "docs/setup.md",
                                 code_of(read.error().kind), {{"label", *label}}));
      return std::nullopt;
    }
    auto wrapped = wrap_in_credential_exec(*label, command);
    if (!wrapped) return std::nullopt;
    command = std::move(*wrapped);
  }
  // Comes after the label's wrap, so the token's layer ends up outermost and starts the label's
  // layer in turn.
  if (role == "reviewer") {
    auto stored = keychain.has_service(std::string(kReviewerTokenService));
    // A keychain error and a missing token both lead to the warning. Unlike a bad label, neither
    // stops the start, and the command goes on without this layer.
    if (stored && *stored) {
      auto wrapped = wrap_in_credential_exec("--reviewer-token", command);
      if (!wrapped) return std::nullopt;
      command = std::move(*wrapped);
    } else {
      warn_no_reviewer_token(project);
    }
  }
  return command;
}

}  // namespace qmr
