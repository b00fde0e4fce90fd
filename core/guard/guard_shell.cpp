#include "core/guard/guard_shell.h"

#include <algorithm>

#include "core/coded.h"
#include "core/guard/guard_code.h"
#include "core/guard/guard_install.h"
#include "core/guard/guard_secrets.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

constexpr std::size_t kMaxTrackedDirectory = 8192;

bool is_option_word(std::string_view w) { return !w.empty() && w[0] == '-'; }

// -c, -lc, -ec…: a single-dash option word holding the letter c.
bool asks_for_c(std::string_view w) {
  return w.starts_with('-') && !w.starts_with("--") && w.find('c') != std::string_view::npos;
}

bool all_option_words(std::span<const std::string> words) {
  return std::all_of(words.begin(), words.end(),
                     [](const std::string& w) { return is_option_word(w); });
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Shapes are read, so a quoted "~" or "$HOME" is no home folder.
void track_directory(const ShellCommand& command, std::size_t word, bool& cwd_is_home,
                     std::optional<std::string>& cwd) {
  std::span<const std::string> shapes =
      std::span<const std::string>(command.shapes).subspan(word + 1);
  const auto operand = std::find_if(shapes.begin(), shapes.end(),
                                    [](const std::string& s) { return !is_option_word(s); });
  if (std::find(shapes.begin(), shapes.end(), "-") != shapes.end()) {
    cwd_is_home = false;
  } else if (operand == shapes.end()) {
    cwd_is_home = true;
  } else {
    cwd_is_home = is_home_folder(strip_trailing_slashes(*operand), false);
  }

  if (operand == shapes.end()) {
    cwd.reset();
  } else if (operand->starts_with('/')) {
    cwd = normalize_path(*operand);
  } else if (cwd) {
    cwd = normalize_path(join_path(*cwd, *operand));
  }
  // No directory is this long; a chain of cds growing it would only cost time.
  if (cwd && cwd->size() > kMaxTrackedDirectory) cwd.reset();
}

bool is_shell_name(std::string_view base) {
  return base == "sh" || base == "bash" || base == "dash" || base == "zsh" || base == "ksh" ||
         base == "fish";
}

std::string could_not_read_refusal(std::string_view text, std::string_view reason) {
  std::string out = "qmr guard could not read the command ";
  out += quote_value(text, 40);
  out += " as shell words (";
  out += reason;
  out += "), so it refuses rather than guess; write it plainly — no unclosed quotes, no `case` "
         "patterns";
  return out;
}

Verdict guard_bash(std::string_view text, const GuardContext& context, bool cwd_is_home,
                   const std::optional<std::string>& start_cwd, unsigned depth) {
  if (depth >= kMaxShellDepth) {
    return could_not_read_refusal(text, "shells nested too deep to follow");
  }
  auto parsed = parse_command_line(text);
  if (!parsed) return could_not_read_refusal(text, parsed.error());
  const std::vector<ShellCommand>& commands = *parsed;

  bool home = cwd_is_home;
  std::optional<std::string> cwd = start_cwd;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ShellCommand& command = commands[i];
    if (Verdict v = guard_command_rules(command, context, home, cwd, depth)) return v;

    auto word = command_word_index(command.words);
    if (!word) continue;
    std::string_view base = base_name(command.words[*word]);
    std::span<const std::string> after =
        std::span<const std::string>(command.words).subspan(*word + 1);

    if (is_shell_name(base)) {
      // A shell without -c and without a script reads its program from standard input.
      if (std::none_of(after.begin(), after.end(),
                       [](const std::string& w) { return asks_for_c(w); }) &&
          all_option_words(after)) {
        bool effective_home = env_chdir_home(command).value_or(home);
        if (Verdict v = guard_bash(piped_stdin_text(commands, i), context, effective_home, cwd,
                                   depth + 1)) {
          return v;
        }
      }
    } else if (const CodeRunner* runner = find_code_runner(base)) {
      if (all_option_words(after) && eval_code_texts(*runner, after).empty()) {
        if (auto place = credential_place_in_code(piped_stdin_text(commands, i))) {
          return code_runner_refusal(command.words, *place);
        }
      }
    }

    if (base == "cd" || base == "pushd") track_directory(command, *word, home, cwd);
  }
  return std::nullopt;
}

Verdict guard_command_rules(const ShellCommand& command, const GuardContext& context,
                            bool cwd_is_home, const std::optional<std::string>& cwd,
                            unsigned depth) {
  const bool home = env_chdir_home(command).value_or(cwd_is_home);
  const auto word = command_word_index(command.words);
  RuleCall call{command, context, home, cwd, depth, word,
                word ? base_name(command.words[*word]) : std::string_view()};
  for (const RuleGroup& group : rule_groups()) {
    if (group.needs_command_word && !word) continue;
    if (Verdict v = group.judge(call)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> nested_shell_text(std::string_view base,
                                             std::span<const std::string> after,
                                             const ShellCommand& command) {
  if (base == "eval") {
    std::string joined;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += after[i];
    }
    return joined;
  }
  if (!is_shell_name(base)) return std::nullopt;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (asks_for_c(after[i])) {
      if (i + 1 < after.size()) return after[i + 1];
      return std::nullopt;
    }
  }
  return command.stdin_text;
}

std::vector<std::vector<std::string>> find_exec_commands(std::span<const std::string> after) {
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::string& w = after[i];
    if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
    std::vector<std::string> words;
    std::size_t j = i + 1;
    for (; j < after.size() && after[j] != ";" && after[j] != "+"; ++j) words.push_back(after[j]);
    commands.push_back(std::move(words));
    i = j;  // the loop steps past the terminating word
  }
  return commands;
}

Verdict nested_shell_rule(const RuleCall& call) {
  auto text = nested_shell_text(call.base, call.after(), call.command);
  if (!text) return std::nullopt;
  return guard_bash(*text, call.context, call.home, call.cwd, call.depth + 1);
}

Verdict find_exec_rule(const RuleCall& call) {
  if (call.base != "find") return std::nullopt;
  for (std::vector<std::string>& words : find_exec_commands(call.after())) {
    // A find running a find running a find… is bounded like nested shells, so that a
    // long enough chain cannot exhaust the stack.
    if (call.depth + 1 >= kMaxShellDepth) {
      std::string text;
      for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
      return could_not_read_refusal(text, "shells nested too deep to follow");
    }
    ShellCommand command;
    command.shapes = words;
    command.words = std::move(words);
    if (Verdict v = guard_command_rules(command, call.context, call.home, call.cwd,
                                        call.depth + 1)) {
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace qmr::guard

// Rules on the command word: stored tokens, home-wide reach, the keychain and tmux; and the
// writes into agent settings, CI definitions and a reviewer's examine .git.
namespace qmr::guard {
namespace {

std::span<const std::string> words_after(const ShellCommand& command, std::size_t word) {
  return std::span<const std::string>(command.words).subspan(word + 1);
}

std::string command_refusal(const ShellCommand& command, std::string_view middle) {
  std::string out = quoted_command(command.words);
  out += middle;
  return out;
}

bool is_cluster(std::string_view w) {
  return w.size() >= 2 && w[0] == '-' && w[1] != '-';
}

bool cluster_holds(std::string_view w, std::string_view letters) {
  return is_cluster(w) && w.find_first_of(letters, 1) != std::string_view::npos;
}

constexpr std::string_view kCpLongs[] = {"--recursive", "--archive"};
constexpr std::string_view kGrepLongs[] = {"--recursive", "--dereference-recursive"};
constexpr std::string_view kZipLongs[] = {"--recurse-paths"};

struct HomeWide {
  std::string_view name;
  std::span<const std::string_view> longs;  // with `shorts`, when it counts; both empty:
  std::string_view shorts;                   // always
};

constexpr HomeWide kHomeWide[] = {
    {"cp", kCpLongs, "rRa"},   {"grep", kGrepLongs, "rR"}, {"egrep", kGrepLongs, "rR"},
    {"fgrep", kGrepLongs, "rR"}, {"zip", kZipLongs, "r"}, {"rg", {}, ""},
    {"ag", {}, ""},            {"find", {}, ""},           {"tar", {}, ""},
    {"rsync", {}, ""},
};

constexpr std::string_view kReadOnlyCommands[] = {
    "qmr",     "cat",      "less",     "more",    "head",   "tail",    "grep",   "egrep",
    "fgrep",   "rg",       "ls",       "jq",      "wc",     "diff",    "cmp",    "file",
    "stat",    "test",     "[",        "[[",      "echo",   "printf",  "realpath",
    "readlink", "basename", "dirname", "od",      "xxd",    "hexdump", "strings", "shasum",
    "sha256sum", "md5",    "md5sum",   "du",      "true",   "false",   ":",      "type",
    "which",   "sed",      "find",     "sort",
};

bool contains_lower(std::string_view lower, std::string_view part) {
  return lower.find(part) != std::string_view::npos;
}

// Each of `words`, in turn, against the settings, CI and (for a reviewer) examine tests.
Verdict write_target_rule(std::span<const std::string> words, const GuardContext& context,
                          const std::optional<std::string>& cwd) {
  for (const std::string& w : words) {
    if (names_agent_settings(w)) return settings_write_refusal(w);
  }
  for (const std::string& w : words) {
    if (ci_definition_named(w)) return ci_definition_refusal(w);
  }
  if (context.role == "reviewer" && context.examine) {
    if (auto w = examine_git_word(words, *context.examine, cwd)) return examine_git_refusal(*w);
  }
  return std::nullopt;
}

}  // namespace

Verdict stored_token_rule(const ShellCommand& command, std::size_t word, std::string_view base) {
  bool token = base.size() >= 14 && base.starts_with("git-credential");
  if (!token && base == "gh") {
    auto after = words_after(command, word);
    if (!after.empty() && after[0] == "auth") {
      token = std::any_of(after.begin(), after.end(), [](const std::string& w) {
        return w == "token" || w == "--show-token" || w == "-t" || w == "git-credential";
      });
    }
  }
  if (!token) return std::nullopt;
  return command_refusal(command, " hands out a stored token; qmr gives a member the "
                                  "credentials its role needs and no more — ") +
         std::string(kRefusalTail);
}

bool recursive_flag_used(std::span<const std::string> after,
                         std::span<const std::string_view> longs, std::string_view shorts) {
  return std::any_of(after.begin(), after.end(), [&](const std::string& w) {
    return std::find(longs.begin(), longs.end(), w) != longs.end() ||
           (!shorts.empty() && cluster_holds(w, shorts));
  });
}

Verdict home_wide_rule(const ShellCommand& command, std::size_t word, std::string_view base) {
  const HomeWide* row = nullptr;
  for (const HomeWide& r : kHomeWide) {
    if (r.name == base) row = &r;
  }
  if (row == nullptr) return std::nullopt;
  auto after = words_after(command, word);
  if (!row->longs.empty() && !recursive_flag_used(after, row->longs, row->shorts)) {
    return std::nullopt;
  }
  for (std::size_t i = word + 1; i < command.words.size() && i < command.shapes.size(); ++i) {
    const std::string& shape = command.shapes[i];
    if (shape == "/" || is_home_folder(strip_trailing_slashes(shape), false)) {
      std::string out = command_refusal(command, " goes through all of ");
      out += quote_value(command.words[i], 40);
      out += ", and with it where credentials live; search or copy inside your worktree instead";
      return out;
    }
  }
  return std::nullopt;
}

Verdict keychain_and_tmux_rule(const ShellCommand& command, std::size_t, std::string_view base) {
  if (base == "security") {
    return command_refusal(command, " reaches the keychain; qmr hands a member the credentials "
                                    "its role needs and no more — ") +
           std::string(kRefusalTail);
  }
  if (base == "tmux") {
    return command_refusal(command, " reaches tmux, where every member's session runs; no "
                                    "member drives tmux — ") +
           std::string(kRefusalTail);
  }
  return std::nullopt;
}

bool names_agent_settings(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (contains_lower(lower, ".claude/") || contains_lower(lower, ".agents/")) return true;
  std::size_t start = 0;
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of(" \"='/", start);
    if (end == std::string::npos) end = lower.size();
    std::string_view piece = std::string_view(lower).substr(start, end - start);
    if (piece == ".claude" || piece == ".agents") return true;
    start = end + 1;
  }
  return false;
}

bool read_only_command(std::string_view base, std::span<const std::string> after) {
  if (std::find(std::begin(kReadOnlyCommands), std::end(kReadOnlyCommands), base) ==
      std::end(kReadOnlyCommands)) {
    return false;
  }
  auto any = [&](auto pred) { return std::any_of(after.begin(), after.end(), pred); };
  if (base == "sort") {
    return !any([](std::string_view w) { return w == "-o" || w.starts_with("--output"); });
  }
  if (base == "find") {
    return !any([](std::string_view w) {
      return w == "-delete" || w == "-fls" || w.starts_with("-fprint") ||
             w.starts_with("-exec") || w.starts_with("-ok");
    });
  }
  if (base == "sed") {
    return !any([](std::string_view w) {
      return w == "--in-place" || w.starts_with("--in-place=") ||
             (w.starts_with('-') && !w.starts_with("--") && w.find('i', 1) != w.npos);
    });
  }
  return true;
}

Verdict redirect_write_rule(const ShellCommand& command, const GuardContext& context,
                            const std::optional<std::string>& cwd) {
  return write_target_rule(command.writes, context, cwd);
}

Verdict command_write_rule(const ShellCommand& command, std::size_t word,
                           std::string_view base, const GuardContext& context,
                           const std::optional<std::string>& cwd) {
  if (base == "git") return std::nullopt;  // the git rules judge git's operands
  auto after = words_after(command, word);
  if (read_only_command(base, after)) return std::nullopt;
  return write_target_rule(after, context, cwd);
}

}  // namespace qmr::guard
