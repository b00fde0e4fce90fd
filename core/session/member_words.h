#pragma once
// The words that name a member: the repository word, the role and the suffix, checked
// before anything touches a file, git or tmux, and the member's name made of them.
#include <optional>
#include <string>
#include <string_view>

#include "core/coded.h"

namespace qmr {

// One path component: not empty, no "/", not "." or "..", not beginning with "-".
bool is_repo_word(std::string_view repo);
// ASCII letters, digits, "-" and "_", not beginning with "-"; the empty text is no suffix.
bool is_suffix_word(std::string_view suffix);
// Not empty, not beginning with "-", only a to z, 0 to 9, "_" and "-".
bool is_role_name(std::string_view role);

// The refusal (code "refused") for a repository word that is not one path component.
std::optional<Refusal> check_repo_word(std::string_view repo);
// The same for a suffix.
std::optional<Refusal> check_suffix_word(std::string_view suffix);
// A project named like a qmr command cannot have members: `qmr <name> <role>` would run
// that command. The refusal (code "refused"), or none.
std::optional<Refusal> check_not_command_word(std::string_view repo);

// repo-role, or repo-role-suffix with a suffix: the worktree folder and branch name.
std::string member_name(std::string_view repo, std::string_view role, std::string_view suffix);

}  // namespace qmr
