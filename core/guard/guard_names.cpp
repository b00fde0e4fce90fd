/*
 * Keeps the names a command line defines as it goes and rewrites each later command so that those
 * names show what they stand for. remember feeds two stores: replacements for command words, and
 * variables or links that may lead to the home folder. as_judged reads both, first putting in the
 * words a renamed command word stands for, then spelling home names as ~ in the shapes. For one
 * command as_judged has to come before remember, or the command would be judged with its own
 * definitions. Names are added or overwritten but never dropped, so a home variable given another
 * value later still counts as home.
 */
#include "core/guard/guard_names.h"

#include <algorithm>
#include <cctype>

#include "core/guard/guard_paths.h"
#include "core/guard/guard_secrets.h"
#include "core/shell/command_word.h"
#include "core/shell/work_budget.h"

namespace qmr::guard {
namespace {

using HomeAliases = LineNames::HomeAliases;

// Lets a folder compare equal with and without closing slashes: "h//" gives "h". The root "/"
// gives an empty view.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The command with its command word replaced by what an earlier alias or `hash -p` made
// it stand for, kept in `out`; none when its command word is no such name.
const shell::ShellCommand* with_renamed_word(
    const shell::ShellCommand& command,
    const std::unordered_map<std::string, std::vector<std::string>>& renamed,
    shell::ShellCommand& out) {
  const auto word = shell::command_word_index(command.words);
  if (!word) return nullptr;
  const auto it = renamed.find(command.words[*word]);
  if (it == renamed.end()) return nullptr;
  // The change is made in out, so the caller's command stays as it was. words and shapes are
  // edited at the same index because later steps pair them by position, and the new words serve as
  // their own shapes. With g standing for rm -r, "g x" becomes "rm -r x" in both lists. The lookup
  // is made once: a name inside the replacement is not looked up in turn.
  out = command;
  const auto at = static_cast<std::ptrdiff_t>(*word);
  out.words.erase(out.words.begin() + at);
  out.shapes.erase(out.shapes.begin() + at);
  out.words.insert(out.words.begin() + at, it->second.begin(), it->second.end());
  out.shapes.insert(out.shapes.begin() + at, it->second.begin(), it->second.end());
  return &out;
}

// `alias NAME=VALUE` and `hash -p PATH NAME`: NAME stands for other words from now on.
void remember_renames(const shell::ShellCommand& command,
                      std::unordered_map<std::string, std::vector<std::string>>& renamed) {
  const std::vector<std::string>& words = command.words;
  // Takes the word at i as a command and, if it is neither hash nor alias, lets
  // skip_to_command_word lead to the next candidate, so a definition behind other leading words is
  // found too.
  for (std::size_t i = 0; i < words.size();) {
    const std::string_view base = shell::base_name(words[i]);
    if (base == "hash") {
      // The bound keeps both the path and the name in range: hash -p /bin/rm ls stores /bin/rm
      // under ls, while hash -p /bin/rm stores nothing.
      for (std::size_t j = i + 1; j + 2 < words.size(); ++j) {
        if (words[j] == "-p") renamed[words[j + 2]] = {words[j + 1]};
      }
      return;
    }
    if (base == "alias") {
      for (std::size_t j = i + 1; j < words.size(); ++j) {
        const std::size_t eq = words[j].find('=');
        if (eq == std::string::npos || eq == 0) continue;
        auto value = shell::parse_command_line(std::string_view(words[j]).substr(eq + 1));
        // Only a single command with at least one word is stored, so a replacement can never leave
        // a command without its command word.
        if (value && value->size() == 1 && !value->front().words.empty()) {
          renamed[words[j].substr(0, eq)] = value->front().words;
        }
      }
      return;
    }
    const auto next = shell::skip_to_command_word(words, i);
    if (!next) return;
    i = *next;
  }
}

bool mentions_password_database(std::string_view text) {
  return text.find("passwd") != std::string_view::npos;
}

// Any one of three tests is enough. The variable test wants the whole value to be the variable:
// once a is recorded, b=$a records b as well, while b=$a/x does not match it.
bool is_home_value(std::string_view shape, std::string_view text, const HomeAliases& aliases,
                   std::string_view home_dir) {
  if (mentions_password_database(text)) return true;
  std::string buffer;
  if (is_home_folder(strip_trailing_slashes(plain_path(shape, buffer)), false, home_dir)) {
    return true;
  }
  for (const std::string& v : aliases.variables) {
    if (shape == "$" + v || shape == "${" + v + "}") return true;
  }
  return false;
}

void remember_home_aliases(const shell::ShellCommand& command, std::string_view home_dir,
                           HomeAliases& aliases) {
  const std::vector<std::string>& words = command.words;
  const auto word = shell::command_word_index(words);
  auto assignment = [&](std::size_t i) {
    const std::size_t eq = words[i].find('=');
    // The = is searched for in word and shape separately, since the two spellings may hold it at
    // different positions.
    const std::size_t shape_eq = command.shapes[i].find('=');
    if (eq == std::string::npos || shape_eq == std::string::npos) return;
    if (is_home_value(std::string_view(command.shapes[i]).substr(shape_eq + 1),
                      std::string_view(words[i]).substr(eq + 1), aliases, home_dir)) {
      aliases.variables.insert(words[i].substr(0, eq));
    }
  };
  // With a command word, only the words in front of it are assignments; without one, the whole
  // command may consist of them.
  for (std::size_t i = 0; i < (word ? *word : words.size()); ++i) {
    if (shell::is_assignment(words[i])) assignment(i);
  }
  if (!word) return;
  const std::string_view base = shell::base_name(words[*word]);
  // Gives indexes, not words, so that callers can reach the matching shape. An option listed in
  // values takes the next word with it: read -p Name: d gives only the index of d.
  auto operands = [&](std::string_view values) {
    std::vector<std::size_t> out;
    for (std::size_t i = *word + 1; i < words.size(); ++i) {
      if (words[i].starts_with('-')) {
        if (shell::in_option_list(values, words[i])) ++i;
        continue;
      }
      out.push_back(i);
    }
    return out;
  };
  if (base == "export" || base == "declare" || base == "typeset" || base == "local" ||
      base == "readonly") {
    for (std::size_t i : operands("")) {
      if (shell::is_assignment(words[i])) assignment(i);
    }
  } else if (base == "read") {
    // What read will receive is not known here, so each name it fills counts as a possible home
    // folder.
    for (std::size_t i : operands("-p -d -n -N -t -u -i")) aliases.variables.insert(words[i]);
    for (std::size_t i = *word + 1; i + 1 < words.size(); ++i) {
      if (words[i] == "-a") aliases.variables.insert(words[i + 1]);
    }
    aliases.variables.insert("REPLY");
  } else if (base == "printf") {
    for (std::size_t i = *word + 1; i + 1 < words.size(); ++i) {
      if (words[i] == "-v") aliases.variables.insert(words[i + 1]);
    }
  } else if (base == "mapfile" || base == "readarray") {
    const auto names = operands("-d -n -O -s -u -C -c");
    // The array's name comes last; when none is given, bash fills MAPFILE.
    aliases.variables.insert(names.empty() ? "MAPFILE" : words[names.back()]);
  } else if (base == "ln") {
    // Accepts -s alone or in a cluster such as -sf. Other long options are kept out, since
    // --suffix has an s too.
    const bool symbolic = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(*word) + 1,
                                      words.end(), [](const std::string& w) {
                                        return w == "--symbolic" ||
                                               (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                                                w.find('s') != std::string::npos);
                                      });
    const auto names = operands("-S --suffix -t --target-directory");
    // The first operand is what the link points to and the last is the link itself, so both must
    // be there. ln -s ~ h/ records h, without the slash, as spell_home compares it.
    if (symbolic && names.size() >= 2 &&
        is_home_value(command.shapes[names.front()], words[names.front()], aliases, home_dir)) {
      aliases.links.emplace_back(strip_trailing_slashes(words[names.back()]));
    }
  }
}

// The shape with a name that may hold the home folder spelled "~", so that the rules on
// the home folder read it as one.
bool spell_home(std::string& shape, std::string_view text, const HomeAliases& aliases) {
  bool changed = false;
  // What a substitution reading the password database prints is opaque in the shape, so its mark
  // is turned into ~.
  if (mentions_password_database(text) && shape.find(shell::kOpaque) != std::string::npos) {
    std::replace(shape.begin(), shape.end(), shell::kOpaque, '~');
    changed = true;
  }
  for (const std::string& v : aliases.variables) {
    for (const std::string& spelled : {"${" + v + "}", "$" + v}) {
      for (std::size_t at = shape.find(spelled); at != std::string::npos;
           at = shape.find(spelled, at + 1)) {
        // A name without braces must end here: with d recorded, $d/x becomes ~/x, but $dir is
        // another variable and stays.
        const std::size_t end = at + spelled.size();
        if (spelled[1] != '{' && end < shape.size() &&
            (std::isalnum(static_cast<unsigned char>(shape[end])) || shape[end] == '_')) {
          continue;
        }
        shape.replace(at, spelled.size(), "~");
        changed = true;
      }
    }
  }
  for (const std::string& link : aliases.links) {
    std::string_view rest = shape;
    if (rest.starts_with("./")) rest.remove_prefix(2);
    // The link must be the whole path or its first part: with h recorded, ./h/x becomes ~/x and
    // hat/x stays. Equality is tested first, which keeps the index after it in range.
    if (rest == link || (rest.starts_with(link) && rest[link.size()] == '/')) {
      shape = "~" + std::string(rest.substr(link.size()));
      changed = true;
    }
  }
  return changed;
}

const shell::ShellCommand* with_home_spelled(const shell::ShellCommand& command,
                                             const HomeAliases& aliases,
                                             shell::ShellCommand& out) {
  bool any = !aliases.empty();
  if (!any) {
    for (const std::string& w : command.words) any = any || mentions_password_database(w);
    for (const std::string& t : command.target_texts) any = any || mentions_password_database(t);
  }
  if (!any) return nullptr;
  // Each name against each word: from the request's budget.
  if (!shell::spend_work((aliases.variables.size() + aliases.links.size() + 1) *
                         (command.shapes.size() + command.target_shapes.size() + 1))) {
    return nullptr;
  }
  shell::ShellCommand spelled = command;
  bool changed = false;
  for (std::size_t i = 0; i < spelled.shapes.size() && i < spelled.words.size(); ++i) {
    // spell_home stands before the || so that it runs for each word; the other way round, the
    // first change would keep the remaining words from being spelled.
    changed = spell_home(spelled.shapes[i], spelled.words[i], aliases) || changed;
  }
  for (std::size_t i = 0; i < spelled.target_shapes.size(); ++i) {
    const std::string& text =
        i < spelled.target_texts.size() ? spelled.target_texts[i] : spelled.target_shapes[i];
    changed = spell_home(spelled.target_shapes[i], text, aliases) || changed;
  }
  if (!changed) return nullptr;
  out = std::move(spelled);
  return &out;
}

}  // namespace

// The result refers to the caller's command or to a copy held in this object, so it must not be
// used after the next call. Home names are spelled second so that words brought in by an alias are
// covered too.
const shell::ShellCommand& LineNames::as_judged(const shell::ShellCommand& command) {
  const shell::ShellCommand* judged = &command;
  if (!renamed_.empty()) {
    if (const shell::ShellCommand* r = with_renamed_word(*judged, renamed_, renamed_command_)) {
      judged = r;
    }
  }
  if (const shell::ShellCommand* r = with_home_spelled(*judged, home_, spelled_command_)) {
    judged = r;
  }
  return *judged;
}

void LineNames::remember(const shell::ShellCommand& command, std::string_view home_dir) {
  remember_renames(command, renamed_);
  remember_home_aliases(command, home_dir, home_);
}

}  // namespace qmr::guard
