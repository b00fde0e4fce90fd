#pragma once
// The command a member's window runs: the agent tool's launch line (from the tools table
// or built in), wrapped in qmr's own credential-exec when the member needs a credential,
// so that no secret ever stands on a command line.
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/dirs.h"
#include "core/keychain.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

inline constexpr std::string_view kReviewerTokenService = "quillmere-reviewer";

// QMR_TOOL when set and not empty, else "claude".
std::string tool_name(const Environment& env);
// QMR_CREDENTIAL when set and not empty; none otherwise.
std::optional<std::string> credential_label(const Environment& env);

// The tools table's answer for the tool; without a row, the built-in line of claude or
// codex (never verified), or no line.
Result<ToolLookup, ToolRowError> builtin_launch_line(const ToolsFileRead& read,
                                                     std::string_view tool,
                                                     std::string_view context,
                                                     std::optional<std::string_view> settings);

// The launch line for this start, its warnings printed; none after printing a refusal.
std::optional<Args> launch_command(const Environment& env, const std::string& context,
                                   const std::string& settings);

// qmr's own path, "credential-exec", the word, "--", the command; none after printing the
// refusal when the own path cannot be had.
std::optional<Args> wrap_in_credential_exec(std::string_view word, const Args& command);

// The final command: wrapped with QMR_CREDENTIAL's label (proved readable now) and, for a
// reviewer with a stored token, with --reviewer-token. None after printing a refusal.
// `project` is the checkout whose AGENTS.md names where the board is kept.
std::optional<Args> credential_wrap(const Environment& env, const Keychain& keychain,
                                    std::string_view role, const Args& launch,
                                    const std::string& project);

// Warns that a reviewer starts without a token, unless the project's board is kept in git,
// where approvals are signed events and no token is used.
void warn_no_reviewer_token(const std::string& project);

}  // namespace qmr
