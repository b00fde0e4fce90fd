#pragma once
// Every outside program qmr uses starts here: one interface, one system implementation.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace qmr {

// A value of exactly one NUL byte removes the variable from the child's environment.
inline const std::string kUnsetEnv(1, '\0');

using EnvChanges = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;
using Cwd = std::optional<std::string>;

struct Output {
  std::string stdout_text;  // UTF-8, ill-formed sequences replaced
  std::string stderr_line;  // first line of standard error only, CR before LF removed
  int code = 0;
};

struct ByteOutput {
  std::string stdout_bytes;  // raw
  std::string stderr_line;
  int code = 0;
};

struct StatusOutput {
  std::string stderr_text;  // the whole standard error
  int code = 0;
};

struct RawOutput {
  std::string stdout_bytes;
  std::string stderr_text;
  int code = 0;
};

struct TimedOutput {
  std::string output;  // standard output and error together, in write order
  int code = 0;        // 124 when stopped at the time limit
};

struct RunError {
  enum class Kind { NotFound, Io };
  Kind kind = Kind::Io;
  std::string program;  // NotFound: the program as the caller gave it
  std::string message;  // Io: the system's text
  // "{program}: command not found", or the system's text.
  std::string text() const;
};

// Called with each record of a streamed run; true stops the program.
using RecordHandler = std::function<bool(std::string_view record)>;

class Runner {
 public:
  virtual ~Runner() = default;
  virtual Result<Output, RunError> output(const std::string& program, const Args& args,
                                          const Cwd& cwd) const = 0;
  virtual Result<Output, RunError> output_with_input(const std::string& program,
                                                     const Args& args, const Cwd& cwd,
                                                     std::string_view input) const = 0;
  virtual Result<ByteOutput, RunError> output_bytes(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::optional<std::string_view> input) const = 0;
  virtual Result<Output, RunError> output_with_env(const std::string& program,
                                                   const Args& args, const Cwd& cwd,
                                                   const EnvChanges& env) const = 0;
  virtual Result<StatusOutput, RunError> run_status(const std::string& program,
                                                    const Args& args, const Cwd& cwd) const = 0;
  virtual Result<TimedOutput, RunError> output_with_timeout(
      const std::string& program, const Args& args, const Cwd& cwd,
      std::chrono::nanoseconds limit) const = 0;
  virtual Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                                const Cwd& cwd, const EnvChanges& env,
                                                char separator,
                                                const RecordHandler& handler) const = 0;
  // Standard output as bytes and the whole of standard error, standard input closed. The
  // default has only what `output` keeps (the first line of standard error).
  virtual Result<RawOutput, RunError> output_whole(const std::string& program, const Args& args,
                                                   const Cwd& cwd) const;
};

class SystemRunner final : public Runner {
 public:
  Result<Output, RunError> output(const std::string& program, const Args& args,
                                  const Cwd& cwd) const override;
  Result<Output, RunError> output_with_input(const std::string& program, const Args& args,
                                             const Cwd& cwd,
                                             std::string_view input) const override;
  Result<ByteOutput, RunError> output_bytes(const std::string& program, const Args& args,
                                            const Cwd& cwd,
                                            std::optional<std::string_view> input) const override;
  Result<Output, RunError> output_with_env(const std::string& program, const Args& args,
                                           const Cwd& cwd, const EnvChanges& env) const override;
  Result<StatusOutput, RunError> run_status(const std::string& program, const Args& args,
                                            const Cwd& cwd) const override;
  Result<TimedOutput, RunError> output_with_timeout(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::chrono::nanoseconds limit) const override;
  Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                        const Cwd& cwd, const EnvChanges& env, char separator,
                                        const RecordHandler& handler) const override;
  Result<RawOutput, RunError> output_whole(const std::string& program, const Args& args,
                                           const Cwd& cwd) const override;
};

// The one shared system runner.
const Runner& system_runner();

Result<Output, RunError> run_capture(const std::string& program, const Args& args,
                                     const Cwd& cwd, std::optional<std::string_view> input);
Result<RawOutput, RunError> spawn_collect(const std::string& program, const Args& args,
                                          const Cwd& cwd, std::optional<std::string_view> input,
                                          bool discard_stdout, const EnvChanges& env);

// A run that keeps standard output and error whole and apart. With a limit the child leads
// a process group of its own; when the limit runs out before the child has ended, the
// whole group is killed, then the child, and the run is `timed_out` with its output
// dropped. A child that has already ended is never signalled. Without a limit it is waited
// for as long as it takes.
struct LimitedOutput {
  RawOutput output;
  bool timed_out = false;
};
Result<LimitedOutput, RunError> spawn_collect_limited(
    const std::string& program, const Args& args, const Cwd& cwd, const EnvChanges& env,
    std::optional<std::chrono::nanoseconds> limit);

// The identity pairs a git child gets from QMR_AUTHOR_NAME / QMR_AUTHOR_EMAIL.
using EnvReader = std::function<std::optional<std::string>(const std::string&)>;
EnvChanges identity_env(const EnvReader& read);
// The environment changes applied for a program before the caller's own: identity pairs
// for git, the six identity variables removed for tmux, nothing otherwise.
EnvChanges identity_changes_for(std::string_view program);

// Makes writing to a closed pipe an error of that write instead of the end of the
// process. The runner does this itself before its first start; the entry may call it
// earlier. Children get the default action back.
void ignore_sigpipe();

// Reads a variable of this process: set only when present and valid UTF-8.
std::optional<std::string> env_var(const std::string& name);

// The first line of a text, a CR before its LF removed.
std::string first_line(std::string_view text);

}  // namespace qmr
