#include "core/guard/guard_code.h"

#include "core/guard/guard_install.h"

namespace qmr::guard {

std::string piped_stdin_text(std::span<const ShellCommand> commands, std::size_t index) {
  std::string text;
  if (index >= commands.size()) return text;
  const std::uint64_t pipeline = commands[index].pipeline;
  for (std::size_t k = 0; k < index; ++k) {
    const ShellCommand& c = commands[k];
    if (c.pipeline != pipeline) continue;
    if (c.stdin_text) {
      text += *c.stdin_text;
      text += '\n';
    }
    auto word = command_word_index(c.words);
    if (!word) continue;
    std::string_view base = base_name(c.words[*word]);
    if (base != "cat" && base != "printf" && base != "echo") continue;
    std::string joined;
    bool first = true;
    for (std::size_t w = *word + 1; w < c.words.size(); ++w) {
      const std::string& arg = c.words[w];
      if (!arg.empty() && arg[0] == '-') continue;
      if (!first) joined += ' ';
      first = false;
      joined += arg;
    }
    for (std::size_t at = 0; (at = joined.find("\\n", at)) != std::string::npos;) {
      joined.replace(at, 2, "\n");
      at += 1;
    }
    text += joined;
    text += '\n';
  }
  return text;
}

}  // namespace qmr::guard
