// The order in which a simple command's rule groups run; the first refusal decides.
// Each group is one function in a module of its own; adding a group is one line here.
#include "core/guard/guard_shell.h"

namespace qmr::guard {
namespace {

constexpr RuleGroup kGroups[] = {
    // Without a command word: credential places named by words and redirection
    // targets; redirections into agent settings, CI definitions and the examine .git;
    // every git word.

    // With a command word: stored tokens; code runners naming a credential place;
    // home-wide search and copy; the keychain tool and tmux; installs.
    {"nested shells", true, nested_shell_rule},
    {"find -exec", true, find_exec_rule},
    // Commands that are not read-only naming agent settings, a CI definition or the
    // examine .git.
};

}  // namespace

std::span<const RuleGroup> rule_groups() { return kGroups; }

}  // namespace qmr::guard
