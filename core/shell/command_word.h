#pragma once
// The command word of a simple command: the program it runs, found by stepping over
// assignments, reserved words and wrappers such as env, sudo or timeout.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qmr::shell {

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

// The word equals one of the space-separated options of the list.
bool in_option_list(std::string_view list, std::string_view word);

// The word is one of the table's.
template <std::size_t N>
bool one_of(const std::string_view (&table)[N], std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// A word of single-letter options: "-fd", "-am".
bool is_cluster(std::string_view word);

// A word of single-letter options holding one of the letters.
bool cluster_holds(std::string_view word, std::string_view letters);

}  // namespace qmr::shell
