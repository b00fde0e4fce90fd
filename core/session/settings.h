#pragma once
// The agent tool's settings for a member (.agents/claude-settings.json): what it may run
// and edit without asking, what it may never do, and the two hooks that call `qmr guard`.
// The file is written only after the guard has refused a test request, so a member never
// starts unguarded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

// What the settings text is made of.
struct SettingsInputs {
  std::string role;
  std::string program;                      // qmr's own path, or "qmr"
  std::string worktree_rule;                // rule_path of the worktree
  std::optional<std::string> trunk;         // for the developer's merge rules
  std::optional<std::string> examine;       // reviewer: the examine checkout
  std::optional<std::string> examine_rule;  // reviewer: its rule_path
  std::vector<std::string> commands;        // the listed commands, each once
};

// The whole file text, laid out to the character.
std::string agent_settings_text(const SettingsInputs& in);

// Every "'" replaced by '\''.
std::string escape_single_quotes(std::string_view text);
// "'<path>' guard || exit 2".
std::string guard_hook_command(std::string_view program);
// The program path back out of a hook command.
std::string hook_command_program(std::string_view command);
// Absolute against the current folder, then normalised (links of the existing part
// resolved).
std::string absolute_normalized(std::string_view path);
// "//" and the absolute normalised path without its leading "/": how the agent tool's
// permission rules name an absolute path.
std::string rule_path(std::string_view path);

// The probe: hands the hook command a `git push --force` request in the worktree, as the
// agent tool would, and demands a deny answer within 5 seconds. Nothing, or the message.
std::optional<std::string> probe_guard_hook(const Runner& runner, const std::string& worktree,
                                            const std::string& program);

struct SettingsWritten {
  std::string path;
  std::vector<std::string> notes;  // each one line beginning "qmr: "
};

// Reads the listed commands from the trunk's AGENTS.md (in the project's git), builds the
// settings, probes the guard and writes the file. The message (without "qmr: ") on
// failure; nothing is written then.
Result<SettingsWritten, std::string> write_agent_settings(const Runner& runner,
                                                          const sys::Git& project_git,
                                                          const std::string& worktree,
                                                          std::string_view role);

}  // namespace qmr
