#pragma once
// The check every name from the page or the tool passes before it becomes part of a path,
// a tmux target or a command line: short, ASCII letters, digits, '-', '_' and '.', not
// starting with a dot. Messages are in the UI language.
#include <optional>
#include <string>
#include <string_view>

namespace qmr::app {

// None when the value is a valid name; else one sentence naming what was wrong, with the
// subject ("repository", "worktree", "name", …) as the English text says what was checked.
std::optional<std::string> validate_name(std::string_view value, std::string_view subject);

// The German form of a subject, its first letter upper case; other subjects unchanged.
std::string name_subject(std::string_view subject);

}  // namespace qmr::app
