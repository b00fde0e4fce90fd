#pragma once
// Judging a Bash call: the line is parsed into simple commands, each command runs through
// the rule groups in a fixed order, and the text that a line hands to another shell
// (-c, eval, a here-document, piped input) is judged as a line of its own, one level
// deeper. The first refusal is the answer for the whole line.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guard/guard_paths.h"
#include "core/shell/command_line.h"

namespace qmr::guard {

// Texts nested this deep below the command line are refused instead of followed.
inline constexpr unsigned kMaxShellDepth = 9;
// A chain of find -exec find … this deep is refused as too much to follow.
inline constexpr unsigned kMaxFindDepth = 64;

// A refusal: the rule that refused the call, and the reason the hook gives for it. A rule
// that gives only its reason leaves `rule` empty; the group that ran it fills it in.
struct Refused {
  Refused(std::string why, std::string_view by = {}) : rule(by), reason(std::move(why)) {}
  std::string_view rule;  // a group's name (rule_groups) or one of the names below
  std::string reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using Verdict = std::optional<Refused>;  // none: the call may run

// The rules outside the groups: a request the guard cannot read, a command line it cannot
// follow as shell words, a path a file tool names.
inline constexpr std::string_view kRequestRule = "request";
inline constexpr std::string_view kShellWordsRule = "shell words";
inline constexpr std::string_view kFileToolRule = "file tools";

// The reason alone, as the hook gives it; none when the call may run.
inline std::optional<std::string> reason_of(const Verdict& v) {
  return v ? std::optional<std::string>(v->reason) : std::nullopt;
}

// What one rule group is given for one simple command.
struct RuleCall {
  const shell::ShellCommand& command;
  const GuardContext& context;
  bool home;  // the effective home flag: the command runs in the home folder
  const std::optional<std::string>& cwd;
  unsigned depth;
  std::optional<std::size_t> command_word;  // index into command.words
  std::string_view base;                    // base name of the command word; empty without

  // The words after the command word (empty without one).
  std::span<const std::string> after() const {
    if (!command_word) return {};
    return std::span<const std::string>(command.words).subspan(*command_word + 1);
  }
};

// One group of rules. Groups that need the command word are skipped for a command
// without one (an assignment alone, a bare redirection).
struct RuleGroup {
  std::string_view name;
  bool needs_command_word;
  Verdict (*judge)(const RuleCall&);
};

// The groups in the order they run (guard_rules.cpp holds the one list).
std::span<const RuleGroup> rule_groups();

Verdict guard_bash(std::string_view text, const GuardContext& context, bool cwd_is_home,
                   const std::optional<std::string>& cwd, unsigned depth);

Verdict guard_command_rules(const shell::ShellCommand& command, const GuardContext& context,
                            bool cwd_is_home, const std::optional<std::string>& cwd,
                            unsigned depth);

// The text a shell (-c, its here-document) or eval command runs; none for other commands.
std::optional<std::string> nested_shell_text(std::string_view base,
                                             std::span<const std::string> after,
                                             const shell::ShellCommand& command);

// The commands a find runs with -exec, -execdir, -ok or -okdir.
std::vector<std::vector<std::string>> find_exec_commands(std::span<const std::string> after);

// The groups this module contributes: the shells a command starts, and find -exec.
Verdict nested_shell_rule(const RuleCall& call);
Verdict find_exec_rule(const RuleCall& call);

// The directory state after a cd or pushd whose command word is at `word`: the home
// flag and the directory (none when unknown). Reads shapes; expands nothing.
void track_directory(const shell::ShellCommand& command, std::size_t word,
                     std::string_view home_dir, bool& cwd_is_home,
                     std::optional<std::string>& cwd);

// sh, bash, dash, zsh, ksh, fish.
bool is_shell_name(std::string_view base);

// Rules on the command word (`word` indexes it in command.words, `base` is its base name).
// git-credential-* and `gh auth` with a token-printing word.
Verdict stored_token_rule(const shell::ShellCommand& command, std::size_t word,
                          std::string_view base);
// A recursive search or copy through the whole disk or the home folder.
Verdict home_wide_rule(const shell::ShellCommand& command, std::size_t word, std::string_view base,
                       std::string_view home_dir);
// The keychain tools `security` and `secret-tool`, and tmux, whatever their arguments.
Verdict keychain_and_tmux_rule(const shell::ShellCommand& command, std::size_t word,
                               std::string_view base);

// Programs that read long options the GNU way (git too) take any unambiguous beginning of
// one for the whole: the option part of `w` (before "=") is `full`, or a beginning of it
// at least `shortest` characters long.
bool long_option(std::string_view w, std::string_view full, std::size_t shortest);

// Some word equals one of `longs`, or is an option cluster ("-rn") holding one of `shorts`.
bool recursive_flag_used(std::span<const std::string> after,
                         std::span<const std::string_view> longs, std::string_view shorts);

// The text names .claude/ or .agents/ (a path into them, or one of them as a piece).
bool names_agent_settings(std::string_view text);
// A command that only reads (cat, grep, ls, sed without -i, find without -delete …).
bool read_only_command(std::string_view base, std::span<const std::string> after);
// Redirections that write into agent settings, a CI definition or (for a reviewer) the
// examine checkout's .git.
Verdict redirect_write_rule(const shell::ShellCommand& command, const GuardContext& context,
                            const std::optional<std::string>& cwd);
// The same places named among the words of a command that is not read-only.
Verdict command_write_rule(const shell::ShellCommand& command, std::size_t word,
                           std::string_view base, const GuardContext& context,
                           const std::optional<std::string>& cwd);

// "qmr guard could not read the command '…' as shell words (<reason>), …".
std::string could_not_read_refusal(std::string_view text, std::string_view reason);

}  // namespace qmr::guard
