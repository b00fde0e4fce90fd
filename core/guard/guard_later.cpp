#include "core/guard/guard_later.h"

#include <algorithm>

#include "core/guard/guard_budget.h"
#include "core/shell/command_word.h"

namespace qmr::guard {
namespace {

// Variables whose value a program runs as a command.
constexpr std::string_view kCommandVariables[] = {
    "PROMPT_COMMAND", "LESSOPEN",      "LESSCLOSE",       "PAGER",          "GIT_PAGER",
    "MANPAGER",       "SYSTEMD_PAGER", "BAT_PAGER",       "EDITOR",         "VISUAL",
    "GIT_EDITOR",     "GIT_SEQUENCE_EDITOR", "SUDO_EDITOR", "FCEDIT",       "BROWSER",
    "GIT_SSH_COMMAND", "GIT_SSH",      "GIT_PROXY_COMMAND", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS",
    "SSH_ASKPASS",    "SUDO_ASKPASS",  "RSYNC_RSH",       "CVS_RSH",        "FZF_DEFAULT_COMMAND",
    "SHELL",
};
// Prompts: bash expands their substitutions when it shows them (PS4 with set -x).
constexpr std::string_view kPrompts[] = {"PS0", "PS1", "PS2", "PS3", "PS4"};
// Builtins whose NAME=VALUE arguments set variables.
constexpr std::string_view kDeclaring[] = {"export", "declare", "typeset", "readonly", "local"};

using shell::one_of;

bool is_option(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

std::string joined(std::span<const std::string> words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// NAME=VALUE (NAME+=VALUE too): what a variable is set to, by name.
void assignment_text(std::string_view word, std::vector<LaterText>& out) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  std::string_view name = word.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  std::string_view value = word.substr(eq + 1);
  if (name.starts_with("BASH_FUNC_")) {
    // An exported function: bash defines it from the environment, "() { … }".
    if (value.starts_with("()")) value.remove_prefix(2);
    out.push_back({std::string(value)});
  } else if (one_of(kPrompts, name)) {
    out.push_back({std::string(value), true});
  } else if (one_of(kCommandVariables, name)) {
    if (name == "LESSOPEN" || name == "LESSCLOSE") {
      // "|cmd %s", "||cmd %s", "|-cmd %s": the pipe marks say how less reads its output.
      while (value.starts_with('|')) value.remove_prefix(1);
      if (value.starts_with('-')) value.remove_prefix(1);
    }
    out.push_back({std::string(value)});
  }
}

// The value of an option among `words` from `from` on: "-c X", "-cX", "--command X",
// "--command=X" for each of `shorts` ("-c") and `longs` ("--command").
void option_values(std::span<const std::string> words, std::size_t from,
                   std::span<const std::string_view> names, std::vector<LaterText>& out) {
  for (std::size_t i = from; i < words.size(); ++i) {
    std::string_view w = words[i];
    for (std::string_view name : names) {
      if (w == name) {
        if (i + 1 < words.size()) out.push_back({words[i + 1]});
      } else if (w.starts_with(name)) {
        const std::string_view rest = w.substr(name.size());
        if (name.starts_with("--") && rest.starts_with('=')) {
          out.push_back({std::string(rest.substr(1))});
        }
        if (!name.starts_with("--") && name.size() == 2) out.push_back({std::string(rest)});
      }
    }
  }
}

constexpr std::string_view kCommandOptions[] = {"-c", "--command", "--session-command"};
constexpr std::string_view kSplitString[] = {"-S", "--split-string"};
constexpr std::string_view kGdbCommands[] = {"-ex", "--eval-command", "-iex",
                                             "--init-eval-command"};
constexpr std::string_view kCompletionCommand[] = {"-C"};

constexpr std::string_view kCallOptions[] = {"-c", "--call"};
constexpr std::string_view kRebaseExec[] = {"-x", "--exec"};
constexpr std::string_view kDifftoolCommand[] = {"-x", "--extcmd"};
constexpr std::string_view kGrepPager[] = {"-O", "--open-files-in-pager"};
constexpr std::string_view kSendEmailCommands[] = {"--sendmail-cmd", "--to-cmd", "--cc-cmd",
                                                   "--header-cmd"};
constexpr std::string_view kFilters[] = {"--tree-filter",   "--index-filter",
                                         "--msg-filter",    "--env-filter",
                                         "--commit-filter", "--parent-filter",
                                         "--tag-name-filter"};

// The commands a git subcommand runs: rebase --exec, bisect run, submodule foreach,
// filter-branch's filters, difftool --extcmd, grep -O, send-email's commands.
void git_texts(std::span<const std::string> args, std::vector<LaterText>& out) {
  std::size_t j = 0;
  while (j < args.size() && args[j].starts_with('-')) {
    const std::string& w = args[j];
    const bool value = w == "-C" || w == "-c" || w == "--git-dir" || w == "--work-tree" ||
                       w == "--namespace" || w == "--config-env" || w == "--list-cmds" ||
                       w == "--attr-source";
    j += value ? 2 : 1;
  }
  if (j >= args.size()) return;
  const std::string_view sub = args[j];
  std::span<const std::string> after = args.subspan(j + 1);
  if (sub == "rebase") {
    option_values(after, 0, kRebaseExec, out);
  } else if (sub == "difftool") {
    option_values(after, 0, kDifftoolCommand, out);
  } else if (sub == "grep") {
    option_values(after, 0, kGrepPager, out);
  } else if (sub == "send-email") {
    option_values(after, 0, kSendEmailCommands, out);
  } else if (sub == "filter-branch") {
    option_values(after, 0, kFilters, out);
  } else if (sub == "bisect") {
    if (!after.empty() && after[0] == "run") out.push_back({joined(after.subspan(1))});
  } else if (sub == "submodule") {
    auto foreach = std::find(after.begin(), after.end(), "foreach");
    if (foreach != after.end()) {
      auto command = std::find_if(foreach + 1, after.end(),
                                  [](const std::string& w) { return !w.starts_with('-'); });
      out.push_back({joined(std::span<const std::string>(command, after.end()))});
    }
  }
}

// What a gdb command runs in a shell: "shell X", "!X", "pipe … | X".
void gdb_shell(std::string_view command, std::vector<LaterText>& out) {
  while (command.starts_with(' ')) command.remove_prefix(1);
  if (command.starts_with('!')) {
    out.push_back({std::string(command.substr(1))});
  } else if (command.starts_with("shell ")) {
    out.push_back({std::string(command.substr(6))});
  } else if (command.starts_with('|') || command.starts_with("pipe ")) {
    const std::size_t bar = command.find('|', command.starts_with('|') ? 1 : 0);
    if (bar != std::string_view::npos) out.push_back({std::string(command.substr(bar + 1))});
  }
}

// The words after a program's options: `values` take the next word.
std::size_t after_options(std::span<const std::string> words, std::size_t from,
                          std::string_view values) {
  std::size_t j = from;
  while (j < words.size() && is_option(words[j])) {
    if (words[j] == "--") return j + 1;
    j += shell::in_option_list(values, words[j]) ? 2 : 1;
  }
  return j;
}

// The texts of the program at `i` that runs text it is given.
void program_texts(std::span<const std::string> words, std::size_t i,
                   std::vector<LaterText>& out) {
  const std::string_view base = shell::base_name(words[i]);
  if (base == "su" || base == "runuser" || base == "flock" || base == "script") {
    option_values(words, i + 1, kCommandOptions, out);
  } else if (base == "env") {
    option_values(words, i + 1, kSplitString, out);
  } else if (base == "npx") {
    option_values(words, i + 1, kCallOptions, out);
  } else if (base == "git") {
    git_texts(words.subspan(i + 1), out);
  } else if (base == "gdb") {
    std::vector<LaterText> commands;
    option_values(words, i + 1, kGdbCommands, commands);
    for (const LaterText& c : commands) gdb_shell(c.text, out);
  } else if (base == "sg") {
    // sg [-] GROUP [-c] COMMAND: the command goes to /bin/sh -c.
    std::size_t j = i + 1;
    if (j < words.size() && words[j] == "-") ++j;
    ++j;  // the group
    if (j < words.size() && words[j] == "-c") ++j;
    if (j < words.size()) out.push_back({words[j]});
  } else if (base == "capsh") {
    // Everything after "--" is bash's command line.
    auto dashes = std::find(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(), "--");
    if (dashes != words.end()) {
      std::span<const std::string> rest(dashes + 1, words.end());
      for (std::size_t k = 0; k + 1 < rest.size(); ++k) {
        if (rest[k].starts_with('-') && rest[k].find('c') != std::string::npos) {
          out.push_back({rest[k + 1]});
          break;
        }
      }
    }
  } else if (base == "watch") {
    // watch joins its arguments and hands them to sh -c.
    const std::size_t j = after_options(words, i + 1, "-n --interval -q --equexit");
    if (j < words.size()) out.push_back({joined(words.subspan(j))});
  } else if (base == "parallel") {
    const std::size_t j = after_options(
        words, i + 1,
        "-j --jobs -S --sshlogin --sshloginfile -a --arg-file --colsep -C -d --delimiter -E -I "
        "--replace -N -L -n --max-args -P --max-procs --results --joblog --tmpdir --workdir "
        "--env --halt --timeout --tagstring --retries --delay --load --memfree --basefile");
    auto is_source = [](const std::string& w) {
      return w == ":::" || w == "::::" || w == ":::+" || w == "::::+";
    };
    auto sources = std::find_if(words.begin() + static_cast<std::ptrdiff_t>(j), words.end(),
                                is_source);
    std::span<const std::string> command(words.begin() + static_cast<std::ptrdiff_t>(j), sources);
    if (!command.empty()) {
      out.push_back({joined(command)});
    } else {
      // Without a command each argument is one.
      for (auto it = sources; it != words.end(); ++it) {
        if (!is_source(*it)) out.push_back({*it});
      }
    }
  }
}

}  // namespace

std::vector<LaterText> later_texts(const shell::ShellCommand& command,
                                   std::optional<std::size_t> word) {
  std::vector<LaterText> out;
  std::span<const std::string> words(command.words);
  // Assignments in front of the command, and the ones env makes.
  const std::size_t end = word ? *word : words.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (words[i].find('=') != std::string::npos && !is_option(words[i])) {
      assignment_text(words[i], out);
    }
  }
  // The wrappers in front, and the command itself.
  for (std::size_t i = 0; i < end + (word ? 1 : 0) && i < words.size(); ++i) {
    program_texts(words, i, out);
  }
  if (!word) return out;
  const std::string_view base = shell::base_name(words[*word]);
  std::span<const std::string> after = words.subspan(*word + 1);
  if (one_of(kDeclaring, base)) {
    for (const std::string& w : after) {
      if (!is_option(w)) assignment_text(w, out);
    }
  } else if (base == "alias") {
    for (const std::string& w : after) {
      if (const std::size_t eq = w.find('='); eq != std::string::npos && !is_option(w)) {
        out.push_back({w.substr(eq + 1)});
      }
    }
  } else if (base == "trap") {
    // trap ACTION SIGNAL…: the action runs when the signal comes (DEBUG: before each
    // command; EXIT: at the end).
    std::size_t j = 0;
    while (j < after.size() && is_option(after[j]) && after[j] != "-") {
      if (after[j] == "--") {
        ++j;
        break;
      }
      ++j;
    }
    if (j + 1 < after.size()) out.push_back({after[j]});
  } else if (base == "complete" || base == "compgen") {
    option_values(after, 0, kCompletionCommand, out);
  }
  return out;
}

Verdict run_later_rule(const RuleCall& call) {
  for (const LaterText& later : later_texts(call.command, call.command_word)) {
    if (later.text.empty() || later.text == "-") continue;
    std::string line;
    if (later.prompt) {
      // Expanded as an unquoted here-document body is: only its substitutions run.
      line = ": <<QMR_PROMPT_END\n" + later.text + "\nQMR_PROMPT_END";
    }
    const std::string& text = later.prompt ? line : later.text;
    if (Verdict v = guard_bash(text, call.context, call.home, call.cwd, call.depth + 1)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> scheduled_commands(std::string_view base,
                                              std::span<const std::string> after,
                                              std::string_view input) {
  if (base != "crontab") {
    if (!runs_stdin_later(base, after)) return std::nullopt;
    return std::string(input);
  }
  // crontab, or crontab -, installs the table it reads; -l, -r, -e and a file do not.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == "-u") {
      ++i;
    } else if (after[i] != "-") {
      return std::nullopt;
    }
  }
  // Each line: five times and a command, or @reboot and the like and a command.
  std::string commands;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t nl = input.find('\n', at);
    if (nl == std::string_view::npos) nl = input.size();
    std::string_view line = input.substr(at, nl - at);
    at = nl + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (shell::is_assignment(line.substr(0, line.find_first_of(" \t")))) continue;  // MAILTO=…
    std::size_t k = 0;
    for (std::size_t f = 0; f < (line.front() == '@' ? 1u : 5u); ++f) {
      k = std::min(line.find_first_of(" \t", k), line.size());
      k = std::min(line.find_first_not_of(" \t", k), line.size());
    }
    commands += line.substr(k);
    commands += '\n';
  }
  return commands;
}

bool runs_stdin_later(std::string_view base, std::span<const std::string> after) {
  if (base != "at" && base != "batch") return false;
  // -f FILE reads a file; -l, -r, -d, -c list, remove or print jobs.
  return std::none_of(after.begin(), after.end(), [](const std::string& w) {
    return w.starts_with('-') && w.size() > 1 && w[1] != '-' &&
           w.find_first_of("flrdc", 1) != std::string::npos;
  });
}

}  // namespace qmr::guard
