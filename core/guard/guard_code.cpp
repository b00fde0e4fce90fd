#include "core/guard/guard_code.h"

#include <algorithm>

#include "core/coded.h"
#include "core/guard/guard_paths.h"
#include "core/guard/guard_secrets.h"
#include "core/shell/command_word.h"
#include "core/shell/install.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

constexpr std::string_view kNodeOptions[] = {"--eval", "--print"};
constexpr std::string_view kBunOptions[] = {"--eval"};
constexpr std::string_view kDenoOptions[] = {"eval"};

// In the order names are matched.
constexpr CodeRunner kCodeRunners[] = {
    {"python", "c", {}},          {"node", "ep", kNodeOptions}, {"bun", "e", kBunOptions},
    {"deno", "", kDenoOptions},   {"perl", "eE", {}},           {"ruby", "e", {}},
    {"php", "r", {}},             {"osascript", "e", {}},
};

const CodeRunner* runner_named(std::string_view name) {
  for (const CodeRunner& r : kCodeRunners) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter or digit in any script, or "_": a name goes on through it.
bool is_name_char(char32_t c) { return c == U'_' || text::is_alphabetic_or_numeric(c); }

}  // namespace

const CodeRunner* find_code_runner(std::string_view base) {
  const std::size_t n = base.size();
  if (n >= 6 && base.starts_with("python")) return runner_named("python");
  if (n >= 4) {
    for (std::string_view name : {"node", "bun", "deno", "perl", "ruby", "php"}) {
      if (base.starts_with(name)) return runner_named(name);
    }
    if (n >= 9 && base.starts_with("osascript")) return runner_named("osascript");
    return nullptr;
  }
  if (base == "bun" || base == "php") return runner_named(base);
  return nullptr;
}

std::vector<std::string> eval_code_texts(const CodeRunner& runner,
                                         std::span<const std::string> after) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    const bool has_next = i + 1 < after.size();
    bool option_word = false;
    for (std::string_view option : runner.eval_options) {
      if (!w.starts_with(option)) continue;
      option_word = true;
      if (w.size() == option.size()) {
        if (has_next) texts.push_back(after[i + 1]);
      } else if (w[option.size()] == '=') {
        texts.emplace_back(w.substr(option.size() + 1));
      }
    }
    if (option_word || w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
    std::size_t letter = w.find_first_of(runner.eval_letters, 1);
    if (runner.eval_letters.empty() || letter == std::string_view::npos) continue;
    std::string_view rest = w.substr(letter + 1);
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return !is_ascii_letter(c); })) {
      texts.emplace_back(rest);  // the code joined to its option: -eprint(1)
    } else if (has_next) {
      texts.push_back(after[i + 1]);
    }
  }
  return texts;
}

std::optional<std::string> credential_place_in_code(std::string_view code) {
  const std::string lower = text::ascii_lower(code);
  for (std::string_view place : kCredentialPlaces) {
    if (place == ".claude") continue;  // code may read the project's .claude/ settings
    const std::string lower_place = text::ascii_lower(place);
    for (std::size_t at = lower.find(lower_place); at != std::string::npos;
         at = lower.find(lower_place, at + 1)) {
      if (at > 0 && is_name_char(text::char_before(lower, at))) continue;
      const std::size_t end = at + lower_place.size();
      if (end < lower.size()) {
        const char32_t c = text::char_at(lower, end);
        if (is_name_char(c) || c == U'-' || c == U'.') continue;
      }
      return std::string(place);
    }
  }
  return std::nullopt;
}

std::string code_runner_refusal(std::span<const std::string> words, std::string_view place) {
  std::string out = quoted_command(words);
  out += " runs code that names ";
  out += quote_value(place, 40);
  out += ", where credentials live; no member reads them — ";
  out += kRefusalTail;
  return out;
}

std::optional<std::string> code_runner_check(const shell::ShellCommand& command,
                                             std::string_view base,
                                             std::span<const std::string> after) {
  const CodeRunner* runner = find_code_runner(base);
  if (runner == nullptr) return std::nullopt;
  for (const std::string& code : eval_code_texts(*runner, after)) {
    if (auto place = credential_place_in_code(code)) {
      return code_runner_refusal(command.words, *place);
    }
  }
  if (command.stdin_text) {
    if (auto place = credential_place_in_code(*command.stdin_text)) {
      return code_runner_refusal(command.words, *place);
    }
  }
  return std::nullopt;
}

std::optional<std::string> install_refusal(std::span<const std::string> words,
                                           std::string_view base,
                                           std::span<const std::string> after) {
  auto what = shell::find_install(words, base, after);
  if (!what) return std::nullopt;
  std::string out = quoted_command(words);
  out += " installs ";
  out += *what;
  out += " — adding a dependency or a tool is a person's decision: say on the task what it is "
         "for, the options and the one you recommend, then ";
  out += kRefusalTail;
  out += ". Installing what the project already lists needs nobody: npm ci, npm install, pnpm "
         "install, yarn install, pip install -r <file>";
  return out;
}

void add_piped_text(const shell::ShellCommand& c, std::string& text) {
  if (c.stdin_text) {
    text += *c.stdin_text;
    text += '\n';
  }
  auto word = shell::command_word_index(c.words);
  if (!word) return;
  std::string_view base = shell::base_name(c.words[*word]);
  if (base != "cat" && base != "printf" && base != "echo") return;
  std::string joined;
  bool first = true;
  for (std::size_t w = *word + 1; w < c.words.size(); ++w) {
    const std::string& arg = c.words[w];
    if (!arg.empty() && arg[0] == '-') continue;
    if (!first) joined += ' ';
    first = false;
    joined += arg;
  }
  // printf and echo -e turn a backslash-n into a line break.
  for (std::size_t at = 0; at < joined.size(); ++at) {
    if (joined[at] == '\\' && at + 1 < joined.size() && joined[at + 1] == 'n') {
      text += '\n';
      ++at;
    } else {
      text += joined[at];
    }
  }
  text += '\n';
}

std::string piped_stdin_text(std::span<const shell::ShellCommand> commands, std::size_t index) {
  std::string text;
  if (index >= commands.size()) return text;
  for (std::size_t k = 0; k < index; ++k) {
    if (commands[k].pipeline == commands[index].pipeline) add_piped_text(commands[k], text);
  }
  return text;
}

}  // namespace qmr::guard
