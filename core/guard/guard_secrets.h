#pragma once
// Credential places and the home folder.
#include <optional>
#include <string_view>

#include "core/guard/guard_words.h"

namespace qmr::guard {

// With `at_end` false: the text names the home folder ("~", "$HOME", "${HOME}", "/root",
// the value of HOME, or "/Users/<name>" or "/home/<name>"). With `at_end` true: the text
// ends in such a name (for the part of a word in front of a credential place).
bool is_home_folder(std::string_view path, bool at_end);

// Whether an env wrapper in front of the command moves it to the home folder (-C, --chdir):
// yes or no, or none when no env sets a directory.
std::optional<bool> env_chdir_home(const ShellCommand& command);

}  // namespace qmr::guard
