#pragma once
// Code a command hands over to be run later or by another program: a trap's action, a
// completion command, an alias, a prompt bash expands, a variable a program runs as a
// command (a pager's input preprocessor, an editor), a function exported through the
// environment, the command text of su, runuser, sg, flock, script, watch, parallel,
// env -S, gdb's shell commands and capsh's bash. Each text is judged as a line of its own,
// so that what it runs meets the rules that line would meet.
#include <string>
#include <vector>

#include "core/guard/guard_shell.h"

namespace qmr::guard {

struct LaterText {
  std::string text;
  bool prompt = false;  // expanded as a prompt: only its substitutions run
};

// The texts the command hands over (word: the command word's index, if any).
std::vector<LaterText> later_texts(const shell::ShellCommand& command,
                                   std::optional<std::size_t> word);

// The rule group: each text judged one level deeper.
Verdict run_later_rule(const RuleCall& call);

// Programs that read a shell program from standard input besides the shells (at, batch).
bool runs_stdin_later(std::string_view base, std::span<const std::string> after);

// The commands a scheduler takes from `input` (its standard input) to run later: at and
// batch run it as it is, crontab the commands of its table's lines; none for other
// programs and other forms.
std::optional<std::string> scheduled_commands(std::string_view base,
                                              std::span<const std::string> after,
                                              std::string_view input);

}  // namespace qmr::guard
