#pragma once
// `qmr restart`: the agent in a member's window is asked to hand over, then replaced by a
// new one in the same window, started with its role text, qmr's own account of its
// situation (.agents/state.md) and the handover.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/dirs.h"
#include "core/keychain.h"
#include "core/sys/runner.h"

namespace qmr {

// QMR_HANDOFF_TIMEOUT: 60 when unset or empty; digits with an optional "+"; anything
// else 0 (look once, right after asking).
uint64_t handoff_timeout(const std::optional<std::string>& value);

// Read once per command and shared by every member it restarts.
struct RestartSettings {
  const Runner& runner;
  const Environment& env;
  const Keychain& keychain;
  std::string credentials_folder;
  std::optional<std::string> roles_folder;
  uint64_t timeout = 60;
  ToolsFileRead tools;
  std::string tool;
  // Hands out the git of a member's worktree and of its project.
  const Context& ctx;
};

enum class RestartOutcome { Restarted, NotRestarted, Stop };

// Restarts one member whose window is open; every refusal is printed here.
RestartOutcome restart_member(const RestartSettings& settings, std::string_view repo,
                              const std::string& worktree, std::string_view role,
                              std::string_view label, bool fresh);

// tmux set-window-option -t <target> remain-on-exit <on|off>; the outcome is ignored.
void set_remain_on_exit(const Runner& runner, const std::string& target, std::string_view value);

}  // namespace qmr
