#pragma once
// The git rules: git is read the way git reads its command line (the environment set in
// front of it, its global options, its subcommand), and what would leave the member's own
// lane is refused: configuration on the command line, another repository for a command
// that writes, stored credentials, secret-looking files staged, the shared stash, ignored
// files stashed or cleaned, writes through --output, paths into agent settings and CI
// definitions, and any move of a branch ref other than the member's own branch.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/guard/guard_paths.h"
#include "core/shell/command_line.h"

namespace qmr::guard {

// The git invocation whose git word is at `git` in command.words; none when it may run.
std::optional<std::string> git_invocation_rule(const shell::ShellCommand& command, std::size_t git,
                                               const GuardContext& context,
                                               const std::optional<std::string>& cwd);

// Every git word of the command, in order; the first refusal.
std::optional<std::string> git_words_rule(const shell::ShellCommand& command,
                                          const GuardContext& context,
                                          const std::optional<std::string>& cwd);

// Subcommand rules: `after` are the words after the subcommand, `display` is "git" and the
// words after the git word, which the refusals quote.
std::optional<std::string> git_add_rule(std::span<const std::string> after,
                                        std::string_view display);
std::optional<std::string> git_stash_rule(std::span<const std::string> after,
                                          std::string_view display);
std::optional<std::string> git_output_rule(std::span<const std::string> after,
                                           std::string_view display);
std::optional<std::string> git_clean_rule(std::span<const std::string> after,
                                          std::string_view display);
// Only the reading forms of git config pass.
bool git_config_reads(std::span<const std::string> after);

std::optional<std::string> git_checkout_rule(std::string_view subcommand,
                                             std::span<const std::string> after,
                                             const GuardContext& context,
                                             std::string_view display);
std::optional<std::string> git_branch_rule(std::span<const std::string> after,
                                           std::string_view display);
std::optional<std::string> git_fetch_rule(std::span<const std::string> after,
                                          std::string_view display);
// update-ref and symbolic-ref: only the member's own branch, or a read, passes.
std::optional<std::string> git_ref_write_rule(std::string_view sub,
                                              std::span<const std::string> after,
                                              const GuardContext& context,
                                              std::string_view display);
std::optional<std::string> git_push_rule(std::span<const std::string> after,
                                         const GuardContext& context, std::string_view display);

// The first word after the subcommand that is a path operand (not the value of -m, -F,
// --file or --message) and names agent settings, respectively a CI definition.
std::optional<std::string> settings_operand(std::span<const std::string> after);
std::optional<std::string> ci_operand(std::span<const std::string> after);

}  // namespace qmr::guard
