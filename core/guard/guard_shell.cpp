#include "core/guard/guard_shell.h"

#include <fnmatch.h>

#include <algorithm>
#include <unordered_map>

#include "core/coded.h"
#include "core/guard/guard_budget.h"
#include "core/guard/guard_code.h"
#include "core/guard/guard_later.h"
#include "core/guard/guard_names.h"
#include "core/guard/guard_secrets.h"
#include "core/shell/command_word.h"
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

// A shell reads its program from standard input without a script, or with one of the
// names of standard input as its script.
bool program_from_stdin(std::span<const std::string> after) {
  auto script = std::find_if(after.begin(), after.end(),
                             [](const std::string& w) { return !is_option_word(w); });
  return script == after.end() || *script == "/dev/stdin" || *script == "/dev/fd/0" ||
         *script == "/proc/self/fd/0";
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// A command word that bash makes only when it runs: the parser has already made the
// words of $'…', brace expansions and an unquoted $IFS; what is left here (${IFS:0:1},
// a brace list the parser did not expand) would be judged as its spelling, not as the
// program.
bool made_when_run(std::string_view shape) {
  if (shape.find("$IFS") != std::string_view::npos ||
      shape.find("${IFS") != std::string_view::npos) {
    return true;
  }
  const std::size_t open = shape.find('{');
  if (open == std::string_view::npos) return false;
  const std::size_t close = shape.find('}', open);
  if (close == std::string_view::npos) return false;
  const std::string_view inside = shape.substr(open + 1, close - open - 1);
  return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

}  // namespace

// Shapes are read, so a quoted "~" or "$HOME" is no home folder.
void track_directory(const shell::ShellCommand& command, std::size_t word,
                     std::string_view home_dir, bool& cwd_is_home,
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
    std::string buffer;
    cwd_is_home =
        is_home_folder(strip_trailing_slashes(plain_path(*operand, buffer)), false, home_dir);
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
  // Each directory is looked up on the disk.
  if (cwd) shell::spend_work(cwd->size());
  // `cd ../../..` from a worktree can climb into the home folder, as can a link.
  if (!cwd_is_home && cwd && !home_dir.empty() && text::is_valid_utf8(home_dir)) {
    cwd_is_home = same_real_path(*cwd, std::string(strip_trailing_slashes(home_dir)));
  }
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

namespace {

// The refusal of a line the guard cannot follow as shell words.
Verdict unreadable(std::string_view text, std::string_view reason) {
  return Refused(could_not_read_refusal(text, reason), kShellWordsRule);
}

// The judgement in progress on this thread: its budget and the verdicts of the texts it
// has judged.
struct Judgement {
  shell::WorkBudget budget{kWorkBudget};
  std::unordered_map<std::string, Verdict> judged;
};

thread_local Judgement* current_judgement = nullptr;

std::string judged_key(std::string_view text, bool home, const std::optional<std::string>& cwd,
                       unsigned depth) {
  std::string key;
  key.reserve(text.size() + (cwd ? cwd->size() : 0) + 8);
  key += static_cast<char>('0' + depth);
  key += home ? 'h' : '-';
  key += cwd ? 'c' : '-';
  if (cwd) key += *cwd;
  key += '\0';
  key += text;
  return key;
}

Verdict judge_line(std::string_view text, const GuardContext& context, bool cwd_is_home,
                   const std::optional<std::string>& start_cwd, unsigned depth);

}  // namespace

Verdict guard_bash(std::string_view text, const GuardContext& context, bool cwd_is_home,
                   const std::optional<std::string>& start_cwd, unsigned depth) {
  if (current_judgement != nullptr) {
    Judgement& j = *current_judgement;
    if (!shell::spend_work(1)) return unreadable(text, kTooMuchToFollow);
    std::string key = judged_key(text, cwd_is_home, start_cwd, depth);
    if (auto it = j.judged.find(key); it != j.judged.end()) return it->second;
    Verdict v = judge_line(text, context, cwd_is_home, start_cwd, depth);
    if (!j.budget.spent) j.judged.emplace(std::move(key), v);
    return v;
  }
  // The outermost line owns the judgement; past the budget the answer is a refusal,
  // whatever the part judged so far said.
  if (text.size() > kMaxCommandBytes) return unreadable(text, kTooMuchToFollow);
  Judgement j;
  struct Owner {
    explicit Owner(Judgement* j) : budget(j->budget) { current_judgement = j; }
    ~Owner() { current_judgement = nullptr; }
    shell::WorkBudgetScope budget;
  } owner(&j);
  Verdict v = judge_line(text, context, cwd_is_home, start_cwd, depth);
  if (j.budget.spent) return unreadable(text, kTooMuchToFollow);
  return v;
}

namespace {

Verdict judge_line(std::string_view text, const GuardContext& context, bool cwd_is_home,
                   const std::optional<std::string>& start_cwd, unsigned depth) {
  if (depth >= kMaxShellDepth) {
    return unreadable(text, "shells nested too deep to follow");
  }
  if (!shell::spend_work(text.size())) return unreadable(text, kTooMuchToFollow);
  auto parsed = shell::parse_command_line(text);
  if (!parsed) return unreadable(text, parsed.error());
  const std::vector<shell::ShellCommand>& commands = *parsed;

  bool home = cwd_is_home;
  std::optional<std::string> cwd = start_cwd;
  // What the earlier commands of each pipeline hand on, gathered as the line is read: a
  // pipeline of thousands of shells costs no more than reading it.
  std::unordered_map<std::uint64_t, std::string> piped_texts;
  // What names earlier on the line stand for (aliases, hashed paths, the home folder).
  LineNames names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const shell::ShellCommand& command = names.as_judged(commands[i]);
    if (Verdict v = guard_command_rules(command, context, home, cwd, depth)) return v;
    names.remember(command, context.home_dir);
    std::string& piped = piped_texts[command.pipeline];
    if (auto word = shell::command_word_index(command.words)) {
      std::string_view base = shell::base_name(command.words[*word]);
      std::span<const std::string> after =
          std::span<const std::string>(command.words).subspan(*word + 1);

      if (is_shell_name(base)) {
        // A shell without -c and without a script reads its program from standard input.
        if (std::none_of(after.begin(), after.end(),
                         [](const std::string& w) { return asks_for_c(w); }) &&
            program_from_stdin(after)) {
          bool effective_home = env_chdir_home(command, context.home_dir).value_or(home);
          if (!shell::spend_work(piped.size())) {
            return unreadable(text, kTooMuchToFollow);
          }
          if (Verdict v = guard_bash(piped, context, effective_home, cwd, depth + 1)) return v;
        }
      } else if (base == "at" || base == "batch" || base == "crontab") {
        std::string input = piped;
        if (command.stdin_text) input += *command.stdin_text;
        if (!shell::spend_work(input.size())) return unreadable(text, kTooMuchToFollow);
        if (auto later = scheduled_commands(base, after, input)) {
          if (Verdict v = guard_bash(*later, context, home, cwd, depth + 1)) return v;
        }
      } else if (const CodeRunner* runner = find_code_runner(base)) {
        if (all_option_words(after) && eval_code_texts(*runner, after).empty()) {
          if (!shell::spend_work(piped.size())) {
            return unreadable(text, kTooMuchToFollow);
          }
          if (auto place = credential_place_in_code(piped)) {
            return Refused(code_runner_refusal(command.words, *place), "code runners");
          }
        }
      }
      if (base == "cd" || base == "pushd") {
        track_directory(command, *word, context.home_dir, home, cwd);
      }
    }
    add_piped_text(command, piped);
  }
  return std::nullopt;
}

}  // namespace

Verdict guard_command_rules(const shell::ShellCommand& command, const GuardContext& context,
                            bool cwd_is_home, const std::optional<std::string>& cwd,
                            unsigned depth) {
  // A judgement past its budget answers with the refusal of its outermost line.
  if (!shell::spend_work((command.words.size() + 1) * kWordWork)) {
    return unreadable(command.words.empty() ? "" : command.words.front(), kTooMuchToFollow);
  }
  const bool home = env_chdir_home(command, context.home_dir).value_or(cwd_is_home);
  const auto word = shell::command_word_index(command.words);
  if (word && made_when_run(command.shapes[*word])) {
    return unreadable(command.words[*word],
                      "a command word that the shell makes only when it runs");
  }
  RuleCall call{command, context, home, cwd, depth, word,
                word ? shell::base_name(command.words[*word]) : std::string_view()};
  for (const RuleGroup& group : rule_groups()) {
    if (group.needs_command_word && !word) continue;
    if (Verdict v = group.judge(call)) {
      if (v->rule.empty()) v->rule = group.name;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> nested_shell_text(std::string_view base,
                                             std::span<const std::string> after,
                                             const shell::ShellCommand& command) {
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
    // A find running a find running a find… is followed word by word; a chain long
    // enough to exhaust the stack is refused instead.
    if (call.depth + 1 >= kMaxFindDepth) {
      std::string text;
      for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
      return unreadable(text, kTooMuchToFollow);
    }
    shell::ShellCommand command;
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

std::span<const std::string> words_after(const shell::ShellCommand& command, std::size_t word) {
  return std::span<const std::string>(command.words).subspan(word + 1);
}

std::string command_refusal(const shell::ShellCommand& command, std::string_view middle) {
  std::string out = quoted_command(command.words);
  out += middle;
  return out;
}

using shell::cluster_holds;
using shell::is_cluster;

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
// With `shapes` (parallel to `words`), a quoted pattern is letters, as bash leaves it.
Verdict write_target_rule(std::span<const std::string> words, const GuardContext& context,
                          const std::optional<std::string>& cwd,
                          std::span<const std::string> shapes = {}) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& judged = i < shapes.size() ? shapes[i] : words[i];
    if (names_agent_settings(judged)) return settings_write_refusal(words[i]);
  }
  for (const std::string& w : words) {
    if (ci_definition_named(w)) return ci_definition_refusal(w);
  }
  if (context.role == "reviewer" && context.examine) {
    if (auto w = examine_git_word(words, *context.examine, cwd)) return examine_git_refusal(*w);
  }
  if (context.git_common) {
    if (auto w = shared_git_word(words, *context.git_common, cwd, context.home_dir)) return shared_git_refusal(*w);
  }
  return std::nullopt;
}

}  // namespace

Verdict stored_token_rule(const shell::ShellCommand& command, std::size_t word,
                          std::string_view base) {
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

bool long_option(std::string_view w, std::string_view full, std::size_t shortest) {
  const std::string_view option = w.substr(0, w.find('='));
  return option.size() >= shortest && full.starts_with(option);
}

bool recursive_flag_used(std::span<const std::string> after,
                         std::span<const std::string_view> longs, std::string_view shorts) {
  return std::any_of(after.begin(), after.end(), [&](const std::string& w) {
    return std::any_of(longs.begin(), longs.end(),
                       [&](std::string_view l) { return long_option(w, l, 5); }) ||
           (!shorts.empty() && cluster_holds(w, shorts));
  });
}

Verdict home_wide_rule(const shell::ShellCommand& command, std::size_t word,
                       std::string_view base, std::string_view home_dir) {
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
    std::string buffer;
    const std::string_view shape = plain_path(command.shapes[i], buffer);
    if (shape == "/" || is_home_folder(strip_trailing_slashes(shape), false, home_dir)) {
      std::string out = command_refusal(command, " goes through all of ");
      out += quote_value(command.words[i], 40);
      out += ", and with it where credentials live; search or copy inside your worktree instead";
      return out;
    }
  }
  return std::nullopt;
}

Verdict keychain_and_tmux_rule(const shell::ShellCommand& command, std::size_t word,
                               std::string_view base) {
  if (base == "security" || base == "secret-tool") {
    return command_refusal(command, " reaches the keychain; qmr hands a member the credentials "
                                    "its role needs and no more — ") +
           std::string(kRefusalTail);
  }
  if (base == "qmr") {
    // The member commands act on other members (start, tell, restart, drop, attach, the
    // supervisor) or hand out credentials (credential-exec, run by the launch line only).
    static constexpr std::string_view kOwnVerbs[] = {
        "task", "claims", "claim-release", "list", "status", "role", "ready", "doctor",
        "guard", "add", "upload", "init", "help", "-h", "--help", "--version"};
    auto after = words_after(command, word);
    auto verb = std::find_if(after.begin(), after.end(),
                             [](const std::string& w) { return w != "--refusals-json"; });
    if (verb != after.end() &&
        std::find(std::begin(kOwnVerbs), std::end(kOwnVerbs), *verb) == std::end(kOwnVerbs)) {
      return command_refusal(command, " acts on other members or their credentials; a member "
                                      "works in its own worktree only — ") +
             std::string(kRefusalTail);
    }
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
    // A pattern bash expands to one of them: .cl*, .[a]gents (a leading "." is never
    // matched by a wildcard).
    if (piece.find_first_of("*?[") != std::string_view::npos) {
      const std::string pattern(piece);
      if (::fnmatch(pattern.c_str(), ".claude", FNM_PERIOD) == 0 ||
          ::fnmatch(pattern.c_str(), ".agents", FNM_PERIOD) == 0) {
        return true;
      }
    }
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
    return !any([](std::string_view w) {
      return (is_cluster(w) && w.find('o') != w.npos) || long_option(w, "--output", 3);
    });
  }
  if (base == "find") {
    return !any([](std::string_view w) {
      return w == "-delete" || w == "-fls" || w.starts_with("-fprint") ||
             w.starts_with("-exec") || w.starts_with("-ok");
    });
  }
  if (base == "sed") {
    return !any([](std::string_view w) {
      return long_option(w, "--in-place", 3) ||
             (w.starts_with('-') && !w.starts_with("--") && w.find('i', 1) != w.npos);
    });
  }
  return true;
}

Verdict redirect_write_rule(const shell::ShellCommand& command, const GuardContext& context,
                            const std::optional<std::string>& cwd) {
  return write_target_rule(command.writes, context, cwd);
}

Verdict command_write_rule(const shell::ShellCommand& command, std::size_t word,
                           std::string_view base, const GuardContext& context,
                           const std::optional<std::string>& cwd) {
  if (base == "git") return std::nullopt;  // the git rules judge git's operands
  auto after = words_after(command, word);
  if (read_only_command(base, after)) return std::nullopt;
  // A process substitution <(…) or >(…) is a pipe, not a path: its commands are judged
  // on their own.
  auto substitution = [&](std::size_t i) {
    const std::string& w = command.words[i];
    return (w.starts_with("<(") || w.starts_with(">(")) && i < command.shapes.size() &&
           command.shapes[i] == std::string(1, shell::kOpaque);
  };
  // find matches its -name and -path patterns itself, quoted or not.
  const bool globs_itself = base == "find";
  std::vector<std::string> paths;
  std::vector<std::string> shapes;
  for (std::size_t i = word + 1; i < command.words.size(); ++i) {
    if (substitution(i)) continue;
    paths.push_back(command.words[i]);
    if (!globs_itself && i < command.shapes.size()) shapes.push_back(command.shapes[i]);
  }
  return write_target_rule(paths, context, cwd, shapes);
}

}  // namespace qmr::guard
