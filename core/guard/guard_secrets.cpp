#include "core/guard/guard_secrets.h"

#include <fnmatch.h>

#include <algorithm>
#include <string>

#include "core/coded.h"
#include "core/guard/guard_paths.h"
#include "core/shell/command_word.h"
#include "core/shell/work_budget.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The home folder as the rules compare it: a HOME that is not UTF-8 names none.
std::string_view home_value(std::string_view home_dir) {
  if (!text::is_valid_utf8(home_dir)) return {};
  return strip_trailing_slashes(home_dir);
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `text` begins with `lower` (ASCII letters of `lower` already lowercase).
bool starts_with_ci(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(lower[i])) return false;
  }
  return true;
}

bool equals_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_ci(text, lower);
}

// A substitution mark or a white-space character: what is after it in a path is not a
// path the shell will open as written (a sentence that mentions a folder, say).
bool holds_opaque_or_space(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto b = static_cast<unsigned char>(component[i]);
    if (b == static_cast<unsigned char>(shell::kOpaque) || b == ' ' || (b >= 9 && b <= 13))
      return true;
    if (b >= 0xC0 && text::is_white_space(text::char_at(component, i))) return true;
  }
  return false;
}

bool has_glob(std::string_view part) {
  return part.find_first_of("*?[") != std::string_view::npos;
}

// A path component as bash reads it: the name itself, or a pattern bash expands to it
// (a leading "." is never matched by a wildcard).
bool component_is(std::string_view part, std::string_view name) {
  if (equals_ci(part, name)) return true;
  if (!has_glob(part)) return false;
  return ::fnmatch(text::ascii_lower(part).c_str(), text::ascii_lower(name).c_str(),
                   FNM_PERIOD) == 0;
}

// The place's components are the components of `rest` from its start.
bool place_pattern_at(std::string_view rest, std::string_view place) {
  while (true) {
    const std::size_t ps = place.find('/');
    const std::size_t rs = rest.find('/');
    if (!component_is(rest.substr(0, rs), place.substr(0, ps))) return false;
    if (ps == std::string_view::npos) return true;
    if (rs == std::string_view::npos) return false;
    place.remove_prefix(ps + 1);
    rest.remove_prefix(rs + 1);
  }
}

}  // namespace

std::string_view plain_path(std::string_view shape, std::string& buffer) {
  if (shape.find("//") == std::string_view::npos && shape.find("/.") == std::string_view::npos &&
      !shape.starts_with("./")) {
    return shape;
  }
  buffer.clear();
  const bool absolute = shape.starts_with('/');
  std::size_t start = 0;
  while (start <= shape.size()) {
    std::size_t slash = shape.find('/', start);
    if (slash == std::string_view::npos) slash = shape.size();
    std::string_view part = shape.substr(start, slash - start);
    if (!part.empty() && part != ".") {
      if (!buffer.empty() || absolute) buffer += '/';
      buffer += part;
    }
    start = slash + 1;
  }
  if (buffer.empty()) buffer.assign(1, absolute ? '/' : '.');
  return buffer;
}

namespace {

// .ssh, .aws or .gnupg as a component, with no substitution or white space before it.
// A pattern as the first component of a relative path matches only names in the folder
// the command runs in; that counts in the home folder only (names_relative_place).
bool names_credential_folder(std::string_view shape) {
  bool tainted = false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = shape.find('/', start);
    std::string_view part = shape.substr(start, slash == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : slash - start);
    auto is = [&](std::string_view name) {
      return start == 0 ? equals_ci(part, name) : component_is(part, name);
    };
    if (!tainted && (is(".ssh") || is(".aws") || is(".gnupg"))) return true;
    tainted = tainted || holds_opaque_or_space(part);
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The place ends where a name ends: not in front of a letter, digit, "-", "." or "_".
bool place_ends_at(std::string_view text, std::size_t end) {
  if (end >= text.size() || text[end] == '/') return true;
  const char32_t c = text::char_at(text, end);
  return !(text::is_alphabetic_or_numeric(c) || c == '-' || c == '.' || c == '_');
}

// ~name: the home folder of the user `name`, found in the password database.
bool user_tilde(std::string_view word) {
  if (!word.starts_with('~') || word.size() < 2) return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

// ".." folded with what comes before it, without asking the disk: a path that climbs back
// into the home folder names it.
std::string fold_dot_dots(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t climbs = 0;  // ".." of a relative path with nothing left to take away
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!absolute) {
        ++climbs;
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < climbs; ++i) out += "../";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

// is_home_folder(shape.substr(0, end), true) for one shape and many ends: the first
// "/Users/" and "/home/" and the slash after each are found once, so that a long path of
// many places costs no more than reading it.
class HomeEndings {
 public:
  HomeEndings(std::string_view shape, std::string_view home_dir)
      : shape_(shape),
        home_dir_(home_value(home_dir)),
        users_(find_user(shape, "/Users/")),
        home_(find_user(shape, "/home/")) {}

  bool at(std::size_t end) const {
    const std::string_view prefix = shape_.substr(0, end);
    if (prefix.empty()) return false;
    static constexpr std::string_view kNames[] = {"~", "$HOME", "${HOME}", "/root"};
    for (std::string_view name : kNames) {
      if (prefix.ends_with(name)) return true;
    }
    if (!home_dir_.empty() && prefix.ends_with(home_dir_)) return true;
    if (user_tilde(prefix)) return true;
    return users_.ends_at(end) || home_.ends_at(end);
  }

 private:
  // Where the first "/Users/<name>" of the shape starts and ends (at the next "/").
  struct UserFolder {
    std::size_t name = std::string_view::npos;  // where <name> begins
    std::size_t slash = std::string_view::npos;  // the "/" after it
    bool ends_at(std::size_t end) const {
      return name != std::string_view::npos && end > name && end <= slash;
    }
  };
  static UserFolder find_user(std::string_view shape, std::string_view prefix) {
    UserFolder f;
    const std::size_t at = shape.find(prefix);
    if (at == std::string_view::npos) return f;
    f.name = at + prefix.size();
    f.slash = shape.find('/', f.name);
    return f;
  }

  std::string_view shape_;
  std::string_view home_dir_;
  UserFolder users_, home_;
};

// "/<place>" after something that ends in a name of the home folder, or (with the
// folder the command runs in known) after a path that leads there through "..", links.
bool names_place_below_home(std::string_view shape, std::string_view home_dir,
                            const std::optional<std::string>& cwd) {
  const HomeEndings home(shape, home_dir);
  auto leads_home = [&](std::string_view prefix) {
    if (home_value(home_dir).empty() || prefix.empty()) return false;
    if (prefix.find_first_of("$~*?[\x01\x02 ") != std::string_view::npos) return false;
    if (!prefix.starts_with('/') && !cwd) return false;
    // Each is looked up on the disk: from the request's budget.
    if (prefix.size() >= 4096 || !shell::spend_work(prefix.size() + 256)) return false;
    const std::string path =
        prefix.starts_with('/') ? std::string(prefix) : join_path(*cwd, prefix);
    return same_real_path(path, std::string(home_value(home_dir)));
  };
  const std::size_t first_glob = shape.find_first_of("*?[");
  for (std::size_t s = shape.find('/', 1); s != std::string_view::npos;
       s = shape.find('/', s + 1)) {
    std::string_view rest = shape.substr(s + 1);
    const bool glob = first_glob != std::string_view::npos && first_glob > s;
    for (std::string_view place : kCredentialPlaces) {
      const bool here = (starts_with_ci(rest, place) &&
                         place_ends_at(shape, s + 1 + place.size())) ||
                        (glob && place_pattern_at(rest, place));
      if (here && (home.at(s) || leads_home(shape.substr(0, s)))) return true;
    }
  }
  return false;
}

// A place named relative to the folder the command runs in (the home folder).
bool names_relative_place(std::string_view shape) {
  if (shape.starts_with("./")) shape.remove_prefix(2);
  const bool glob = has_glob(shape);
  for (std::string_view place : kCredentialPlaces) {
    if (starts_with_ci(shape, place) &&
        (shape.size() == place.size() || shape[place.size()] == '/')) {
      return true;
    }
    if (glob && place_pattern_at(shape, place)) return true;
  }
  return false;
}

bool names_credential_place(std::string_view written, bool home, std::string_view home_dir,
                            const std::optional<std::string>& cwd) {
  std::string buffer;
  const std::string_view shape = plain_path(written, buffer);
  return names_credential_folder(shape) || names_place_below_home(shape, home_dir, cwd) ||
         (home && names_relative_place(shape));
}

// The message words of the git commit or git tag whose command word is git, over all
// words of the command; empty for any other command.
std::vector<bool> git_message_words(std::span<const std::string> words) {
  auto word = shell::command_word_index(words);
  if (!word || shell::base_name(words[*word]) != "git") return {};
  std::size_t i = *word + 1;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-C" || w == "-c" || w == "--git-dir" || w == "--work-tree" ||
        w == "--namespace" || w == "--config-env") {
      ++i;
    } else if (w.empty() || w[0] != '-') {
      break;
    }
  }
  if (i >= words.size() || (words[i] != "commit" && words[i] != "tag")) return {};
  std::vector<bool> message(i + 1, false);
  const std::vector<bool> after =
      commit_message_words(std::span<const std::string>(words).subspan(i + 1));
  message.insert(message.end(), after.begin(), after.end());
  return message;
}

}  // namespace

std::vector<bool> commit_message_words(std::span<const std::string> after) {
  std::vector<bool> message(after.size(), false);
  for (std::size_t j = 0; j < after.size(); ++j) {
    std::string_view w = after[j];
    if (w == "--") break;
    if (w == "--message") {
      if (j + 1 < after.size()) message[j + 1] = true;
    } else if (w.starts_with("--message=")) {
      message[j] = true;
    } else if (w.starts_with('-') && !w.starts_with("--")) {
      // -m, -am, -amfix: letters, then m; the message follows, joined or as the next word.
      const std::size_t m = w.find('m', 1);
      if (m == std::string_view::npos) continue;
      bool letters = true;
      for (std::size_t k = 1; k < m; ++k) {
        letters = letters && ((w[k] >= 'a' && w[k] <= 'z') || (w[k] >= 'A' && w[k] <= 'Z'));
      }
      if (!letters) continue;
      if (m + 1 == w.size()) {
        if (j + 1 < after.size()) message[j + 1] = true;
      } else {
        message[j] = true;
      }
    }
  }
  return message;
}

std::string quoted_command(std::span<const std::string> words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return quote_value(joined, 40);
}

std::string credential_place_refusal(std::span<const std::string> words, std::string_view item) {
  std::string out = quoted_command(words);
  out += " names ";
  out += quote_value(item, 40);
  out += ", where credentials live; no member reads them — ";
  out += kRefusalTail;
  return out;
}

std::optional<std::string> credential_place_rule(const shell::ShellCommand& command, bool home,
                                                 std::string_view home_dir,
                                                 const std::optional<std::string>& cwd) {
  const std::vector<bool> message = git_message_words(command.words);
  for (std::size_t i = 0; i < command.words.size() && i < command.shapes.size(); ++i) {
    if (!message.empty() && message[i]) continue;
    if (names_credential_place(command.shapes[i], home, home_dir, cwd)) {
      return credential_place_refusal(command.words, command.words[i]);
    }
  }
  for (std::size_t i = 0; i < command.target_shapes.size(); ++i) {
    if (names_credential_place(command.target_shapes[i], home, home_dir, cwd)) {
      const std::string& text =
          i < command.target_texts.size() ? command.target_texts[i] : command.target_shapes[i];
      return credential_place_refusal(command.words, text);
    }
  }
  return std::nullopt;
}

bool is_home_folder(std::string_view path, bool at_end, std::string_view home_dir) {
  const std::string_view home = home_value(home_dir);
  static constexpr std::string_view kNames[] = {"~", "$HOME", "${HOME}", "/root"};
  std::string folded;
  if (path.find("..") != std::string_view::npos) {
    folded = fold_dot_dots(path);
    path = folded;
  }
  if (!at_end) {
    if (user_tilde(path)) return true;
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

std::optional<bool> env_chdir_home(const shell::ShellCommand& command, std::string_view home_dir) {
  const std::vector<std::string>& words = command.words;
  const std::vector<std::string>& shapes = command.shapes;
  std::optional<std::string_view> dir;
  bool stop = false;
  std::size_t i = 0;
  while (!stop) {
    auto next = shell::skip_to_command_word(words, i);
    if (!next) break;
    if (shell::base_name(words[i]) == "env" && !shell::is_assignment(words[i])) {
      for (std::size_t j = i + 1; j < shapes.size() && !stop;) {
        std::string_view w = shapes[j];
        auto next_word = [&]() -> std::optional<std::string_view> {
          if (j + 1 < shapes.size()) return std::string_view(shapes[j + 1]);
          return std::nullopt;
        };
        if (w == "--") break;
        if (!is_option_word(w)) {
          if (shell::is_assignment(words[j])) {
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
  return is_home_folder(strip_trailing_slashes(*dir), false, home_dir);
}

}  // namespace qmr::guard
