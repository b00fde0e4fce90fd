// The order in which a simple command's rule groups run; the first refusal decides.
// Each group is one function in a module of its own; adding a group is one line here.
#include "core/guard/guard_code.h"
#include "core/guard/guard_git.h"
#include "core/guard/guard_later.h"
#include "core/guard/guard_secrets.h"
#include "core/guard/guard_shell.h"

namespace qmr::guard {
namespace {

Verdict credential_places(const RuleCall& c) {
  return credential_place_rule(c.command, c.home, c.context.home_dir, c.cwd);
}

Verdict redirect_writes(const RuleCall& c) {
  return redirect_write_rule(c.command, c.context, c.cwd);
}

Verdict git_words(const RuleCall& c) { return git_words_rule(c.command, c.context, c.cwd); }

Verdict stored_tokens(const RuleCall& c) {
  return stored_token_rule(c.command, *c.command_word, c.base);
}

Verdict code_runners(const RuleCall& c) { return code_runner_check(c.command, c.base, c.after()); }

Verdict home_wide(const RuleCall& c) {
  return home_wide_rule(c.command, *c.command_word, c.base, c.context.home_dir);
}

Verdict keychain_and_tmux(const RuleCall& c) {
  return keychain_and_tmux_rule(c.command, *c.command_word, c.base);
}

Verdict installs(const RuleCall& c) { return install_refusal(c.command.words, c.base, c.after()); }

Verdict command_writes(const RuleCall& c) {
  return command_write_rule(c.command, *c.command_word, c.base, c.context, c.cwd);
}

constexpr RuleGroup kGroups[] = {
    // Without a command word: what the words and redirection targets name, and git
    // wherever its word stands.
    {"credential places", false, credential_places},
    {"redirected writes", false, redirect_writes},
    {"git", false, git_words},
    // With a command word.
    {"stored tokens", true, stored_tokens},
    {"code runners", true, code_runners},
    {"home-wide reach", true, home_wide},
    {"keychain and tmux", true, keychain_and_tmux},
    {"installs", true, installs},
    {"nested shells", true, nested_shell_rule},
    {"code run later", false, run_later_rule},
    {"find -exec", true, find_exec_rule},
    {"command writes", true, command_writes},
};

}  // namespace

std::span<const RuleGroup> rule_groups() { return kGroups; }

}  // namespace qmr::guard
