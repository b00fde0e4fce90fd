#pragma once
// The command word of a simple command (stepping over assignments, reserved words and
// wrappers such as env, sudo or timeout), and what a package-manager command would
// fetch and install.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qmr::guard {

// The text after the last "/" (the whole word without one; empty when it ends in "/").
std::string_view base_name(std::string_view word);

// NAME=value with a shell variable name before the first "=".
bool is_assignment(std::string_view word);

// One step towards the command word: the index of the next word to look at when the
// word at `index` is an assignment, a reserved word or a wrapper (with its options);
// nothing when it is the command itself or `index` is past the last word.
std::optional<std::size_t> skip_to_command_word(std::span<const std::string> words,
                                                std::size_t index);

// Repeats skip_to_command_word from the first word: the index of the command word, or
// nothing when the words run out first.
std::optional<std::size_t> command_word_index(std::span<const std::string> words);

// `name` is `base`, or `base` followed by one or two groups of digits joined by "."
// (pip3, pip3.12, python3.11).
bool manager_name_matches(std::string_view name, std::string_view base);

// The word equals one of the space-separated options of the list.
bool in_option_list(std::string_view list, std::string_view word);

// For a two-character option "-x" of the list that the word begins with (the word being
// longer), the rest of the word: the value written joined to the option.
std::optional<std::string_view> joined_short_value(std::string_view list, std::string_view word);

// What a package-manager command would install, quoted for a message ('left-pad', or
// 'names read from stdin' under xargs); nothing when it installs only what the project
// already lists, or is no install at all. `name` is the command word's base name and
// `after` the words after the command word.
std::optional<std::string> find_install(std::span<const std::string> words, std::string_view name,
                                        std::span<const std::string> after);

}  // namespace qmr::guard
