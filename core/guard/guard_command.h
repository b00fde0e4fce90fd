#pragma once
// `qmr guard`: the agent tool's pre-tool-use hook. It reads the hook request on standard
// input, finds the member's worktree, judges the call, and either prints nothing (the
// call runs) or one deny line; refusals are logged in .agents/refused. With --prompted
// it records a permission prompt in .agents/prompted. It always exits 0.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/guard/guard_request.h"

namespace qmr {
class Environment;
struct Context;
}  // namespace qmr

namespace qmr::guard {

// What the guard reads of its environment.
struct GuardEnvironment {
  std::optional<std::string> project_dir;  // CLAUDE_PROJECT_DIR, set and not empty
  bool probe = false;                      // QMR_GUARD_PROBE present: nothing is logged
  std::optional<std::string> home;         // HOME, set and not empty
};

GuardEnvironment read_guard_environment(const Environment& env);

// The deny line for a refusal, line feed included.
std::string hook_denial(std::string_view reason);

// "qmr guard could not read the request (<detail>), so it refuses rather than guess; …".
std::string reading_failure(std::string_view detail);

// The current UTC time as 2026-09-22T08:00:00Z.
std::string guard_time_stamp();

// Judges one hook call and answers what to print (empty: allow). Writes .agents/refused
// or .agents/prompted as the call requires; their errors are ignored.
std::string judge_hook(const Context& ctx, std::span<const std::string> args,
                       std::string_view input, const GuardEnvironment& env,
                       std::string_view time_stamp);
// The same, with the request read from `source` as it arrives (standard input).
std::string judge_hook(const Context& ctx, std::span<const std::string> args,
                       const RequestSource& source, const GuardEnvironment& env,
                       std::string_view time_stamp);

// Adds one line to <root>/.agents/refused, keeping the last 500 lines. Under a lock, and
// the file is replaced by a renamed temporary sibling, so concurrent refusals lose nothing.
// The lock is waited for a moment only; a line that could not be taken in then is kept
// beside the log and taken in by the next refusal that holds the lock.
void log_refusal(const std::string& root, std::string_view time_stamp, std::string_view tool,
                 std::string_view reason);

inline constexpr std::size_t kRefusedLines = 500;

}  // namespace qmr::guard
