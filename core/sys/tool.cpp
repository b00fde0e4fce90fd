/*
 * Turns one run of a program into its standard output or a single message, so callers need not
 * tell a failed run from a non-zero exit.
 */
#include "core/sys/tool.h"

namespace qmr {

Result<std::string, std::string> run_tool(const Runner& runner, const std::string& program,
                                          const Args& args,
                                          std::optional<std::string_view> input) {
  auto out = input ? runner.output_with_input(program, args, std::nullopt, *input)
                   : runner.output(program, args, std::nullopt);
  if (!out) {
    if (out.error().kind == RunError::Kind::NotFound) return err(program + " is not installed");
    return err(program + ": " + out.error().message);
  }
  // With code 0, whatever the program wrote to standard error is dropped.
  if (out->code == 0) return std::move(out->stdout_text);
  if (!out->stderr_line.empty()) return err(std::move(out->stderr_line));
  return err(program + " exited " + std::to_string(out->code));
}

}  // namespace qmr
