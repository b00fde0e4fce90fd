#pragma once
// What a package-manager command would fetch and install.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qmr::shell {

// `name` is `base`, or `base` followed by one or two groups of digits joined by "."
// (pip3, pip3.12, python3.11).
bool manager_name_matches(std::string_view name, std::string_view base);

// For a two-character option "-x" of the list that the word begins with (the word being
// longer), the rest of the word: the value written joined to the option.
std::optional<std::string_view> joined_short_value(std::string_view list, std::string_view word);

// What a package-manager command would install, quoted for a message ('left-pad', or
// 'names read from stdin' under xargs); nothing when it installs only what the project
// already lists, or is no install at all. `name` is the command word's base name and
// `after` the words after the command word.
std::optional<std::string> find_install(std::span<const std::string> words, std::string_view name,
                                        std::span<const std::string> after);

}  // namespace qmr::shell
