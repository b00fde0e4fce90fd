#pragma once
// Code runners (python, node, perl, …) and the text a pipeline hands to a program's
// standard input.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/command_line.h"

namespace qmr::guard {

// What the earlier commands of the same pipeline hand to the standard input of command
// `index`: their here-documents, and the words of cat, printf and echo.
std::string piped_stdin_text(std::span<const shell::ShellCommand> commands, std::size_t index);
// Appends what one command of a pipeline hands on to the text of piped_stdin_text.
void add_piped_text(const shell::ShellCommand& command, std::string& text);

// A row of the code-runner table: single-letter options and option words whose value is
// program text.
struct CodeRunner {
  std::string_view name;
  std::string_view eval_letters;
  std::span<const std::string_view> eval_options;
};

// The runner a command word's base name starts, or none.
const CodeRunner* find_code_runner(std::string_view base);
// The code given on the command line (-c, -e, --eval …), in the order found.
std::vector<std::string> eval_code_texts(const CodeRunner& runner,
                                         std::span<const std::string> after);
// The first credential place that code names, as the place table writes it.
std::optional<std::string> credential_place_in_code(std::string_view code);
std::string code_runner_refusal(std::span<const std::string> words, std::string_view place);

// A code runner whose code (on its command line or in its here-document) names a
// credential place; none when the command is no code runner or its code names none.
std::optional<std::string> code_runner_check(const shell::ShellCommand& command,
                                             std::string_view base,
                                             std::span<const std::string> after);

// A package-manager command that adds a dependency or a tool; none when it installs only
// what the project already lists, or installs nothing.
std::optional<std::string> install_refusal(std::span<const std::string> words,
                                           std::string_view base,
                                           std::span<const std::string> after);

}  // namespace qmr::guard
