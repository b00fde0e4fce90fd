#include "core/guard/guard_secrets.h"

#include <cstdlib>
#include <string>

#include "core/guard/guard_install.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string_view home_value() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  std::string_view h(home);
  if (!text::is_valid_utf8(h)) return {};
  return strip_trailing_slashes(h);
}

// "/Users/<name>" or "/home/<name>" at the start (or, at_end, anywhere), with one name
// after it and nothing further.
bool names_user_folder(std::string_view path, std::string_view prefix, bool at_end) {
  std::size_t at = path.find(prefix);
  if (at == std::string_view::npos) return false;
  if (!at_end && at != 0) return false;
  std::string_view rest = path.substr(at + prefix.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

bool is_option_word(std::string_view w) { return !w.empty() && w[0] == '-'; }

}  // namespace

bool is_home_folder(std::string_view path, bool at_end) {
  const std::string_view home = home_value();
  static constexpr std::string_view kNames[] = {"~", "$HOME", "${HOME}", "/root"};
  if (!at_end) {
    for (std::string_view name : kNames) {
      if (path == name) return true;
    }
    if (!home.empty() && path == home) return true;
  } else if (!path.empty()) {
    for (std::string_view name : kNames) {
      if (path.ends_with(name)) return true;
    }
    if (!home.empty() && path.ends_with(home)) return true;
  }
  if (names_user_folder(path, "/Users/", at_end)) return true;
  return names_user_folder(path, "/home/", at_end);
}

std::optional<bool> env_chdir_home(const ShellCommand& command) {
  const std::vector<std::string>& words = command.words;
  const std::vector<std::string>& shapes = command.shapes;
  std::optional<std::string_view> dir;
  bool stop = false;
  std::size_t i = 0;
  while (!stop) {
    auto next = skip_to_command_word(words, i);
    if (!next) break;
    if (base_name(words[i]) == "env" && !is_assignment(words[i])) {
      for (std::size_t j = i + 1; j < shapes.size() && !stop;) {
        std::string_view w = shapes[j];
        auto next_word = [&]() -> std::optional<std::string_view> {
          if (j + 1 < shapes.size()) return std::string_view(shapes[j + 1]);
          return std::nullopt;
        };
        if (w == "--") break;
        if (!is_option_word(w)) {
          if (is_assignment(words[j])) {
            ++j;
            continue;
          }
          break;
        }
        if (w.starts_with("--")) {
          if (w == "--chdir") {
            if (auto v = next_word()) dir = *v;
            j += 2;
          } else if (w.starts_with("--chdir=")) {
            dir = w.substr(8);
            ++j;
          } else if (w == "--unset") {
            j += 2;
          } else if (w == "--split-string" || w.starts_with("--split-string=")) {
            stop = true;
          } else {
            ++j;
          }
          continue;
        }
        // A cluster of single-letter options.
        std::size_t used = 1;
        for (std::size_t k = 1; k < w.size(); ++k) {
          char letter = w[k];
          if (letter == 'S') {
            stop = true;
            break;
          }
          if (letter == 'C' || letter == 'u' || letter == 'P') {
            std::string_view rest = w.substr(k + 1);
            std::optional<std::string_view> value;
            if (!rest.empty()) {
              value = rest;
            } else {
              value = next_word();
              used = 2;
            }
            if (letter == 'C' && value) dir = *value;
            break;
          }
        }
        j += used;
      }
    }
    i = *next;
  }
  if (!dir) return std::nullopt;
  return is_home_folder(strip_trailing_slashes(*dir), false);
}

}  // namespace qmr::guard
