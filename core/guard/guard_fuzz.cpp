// libFuzzer target: the shell parser and the Bash rules must neither crash nor hang on
// any line. Built by scripts/fuzz, not by the normal build.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/guard/guard_request.h"
#include "core/guard/guard_shell.h"
#include "core/shell/command_line.h"
#include "core/shell/command_word.h"
#include "core/shell/install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qmr::guard;
  namespace shell = qmr::shell;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  if (auto commands = shell::parse_command_line(line)) {
    for (const shell::ShellCommand& c : *commands) {
      if (c.words.size() != c.shapes.size()) __builtin_trap();
      auto word = shell::command_word_index(c.words);
      if (!word) continue;
      std::span<const std::string> all(c.words);
      (void)shell::find_install(all, shell::base_name(c.words[*word]), all.subspan(*word + 1));
    }
  }

  // The request reader: what is read whole is read in pieces too, to the same members.
  auto whole = read_hook_request(text_source(line));
  auto pieces = read_hook_request(text_source(line), 0);
  if (whole && !pieces) __builtin_trap();
  if (whole && pieces && (whole->event != pieces->event || whole->tool != pieces->tool ||
                whole->cwd != pieces->cwd || whole->command != pieces->command ||
                whole->file_path != pieces->file_path || whole->duplicate != pieces->duplicate)) {
    __builtin_trap();
  }

  static const GuardContext context{"/qmr-fuzz/.worktrees/p-reviewer", "reviewer", "main",
                                    "/qmr-fuzz/.worktrees/p-reviewer.examine", "p-reviewer"};
  const bool home = size > 0 && (data[0] & 1);
  (void)guard_bash(line, context, home, std::string("/qmr-fuzz/.worktrees/p-reviewer"), 0);
  return 0;
}
