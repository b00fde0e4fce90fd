#pragma once
// What the ports over outside programs (tmux, gh) answer when a run goes wrong, and the
// one run they make it from.
#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::sys {

// Why a program's command failed. NotStarted: it could not be started (`start` says
// why); Failed: it ended with another code than 0.
struct ProgramError {
  enum class Kind : uint8_t { NotStarted, Failed };
  Kind kind = Kind::Failed;
  RunError start{};
  std::string stderr_text;  // Failed: the whole of its standard error
  int code = 0;             // Failed: its exit code

  // Failed: the first line of standard error, possibly empty.
  std::string first_error_line() const { return first_line(stderr_text); }
};

// Runs the command: its standard output as the command keeps it, or why not in the
// port's own error type `E`, a ProgramError with the port's words for it.
template <class E>
Result<std::string, E> run_program(const Runner& runner, const Command& cmd) {
  auto ran = runner.run(cmd);
  if (!ran) return err(E{{ProgramError::Kind::NotStarted, std::move(ran).error(), {}, 0}});
  if (ran->code != 0)
    return err(E{{ProgramError::Kind::Failed, {}, std::move(ran->stderr_text), ran->code}});
  return std::move(ran->stdout_bytes);
}

}  // namespace qmr::sys
