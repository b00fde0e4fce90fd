#include "core/shell/command_word.h"

#include <array>

namespace qmr::shell {
namespace {

struct Wrapper {
  std::string_view name;
  std::string_view value_options;
};

constexpr std::array<Wrapper, 13> kWrappers = {{
    {"env", "-u --unset -C --chdir"},
    {"command", ""},
    {"builtin", ""},
    {"exec", "-a"},
    {"nohup", ""},
    {"nice", "-n --adjustment"},
    {"time", "-o -f"},
    {"timeout", "-s --signal -k --kill-after"},
    {"sudo", "-u -g -C -D -h -p -r -t -U"},
    {"doas", "-u -C"},
    {"stdbuf", "-i -o -e"},
    {"caffeinate", "-t -w"},
    {"xargs", "-I -n -P -L -s -d -E -a --arg-file --delimiter"},
}};

constexpr std::array<std::string_view, 12> kReservedWords = {
    "!", "{", "}", "if", "fi", "do", "then", "elif", "else", "done", "while", "until"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view base_name(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_assignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (!is_ascii_letter(word[0]) && word[0] != '_') return false;
  for (std::size_t i = 1; i < eq; ++i) {
    char c = word[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

std::optional<std::size_t> skip_to_command_word(std::span<const std::string> words,
                                                std::size_t index) {
  if (index >= words.size()) return std::nullopt;
  const std::string& word = words[index];
  if (is_assignment(word)) return index + 1;
  for (std::string_view reserved : kReservedWords) {
    if (word == reserved) return index + 1;
  }
  std::string_view name = base_name(word);
  for (const Wrapper& wrapper : kWrappers) {
    if (name != wrapper.name) continue;
    bool positional = wrapper.name == "timeout";
    std::size_t j = index + 1;
    while (j < words.size()) {
      const std::string& w = words[j];
      if (in_option_list(wrapper.value_options, w)) {
        j += 2;
      } else if (wrapper.name == "command" && w.size() > 1 && w[0] == '-' &&
                 w.find_first_of("vV", 1) != std::string::npos) {
        return words.size();  // command -v only says what the names are; it runs none
      } else if (!w.empty() && w[0] == '-') {
        j += 1;
      } else if (is_assignment(w)) {
        j += 1;
      } else if (positional) {
        positional = false;
        j += 1;
      } else {
        return j;
      }
    }
    return j;
  }
  return std::nullopt;
}

std::optional<std::size_t> command_word_index(std::span<const std::string> words) {
  std::size_t i = 0;
  while (auto next = skip_to_command_word(words, i)) i = *next;
  if (i >= words.size()) return std::nullopt;
  return i;
}

bool in_option_list(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    std::size_t at = list.find(' ');
    if (list.substr(0, at) == word) return true;
    if (at == std::string_view::npos) break;
    list.remove_prefix(at + 1);
  }
  return false;
}

}  // namespace qmr::shell
