#pragma once
// Every outside program qmr uses starts here: one interface, one system implementation.
#include <chrono>
#include <functional>
#include <memory>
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

// What one run gives back: both streams whole.
struct RawOutput {
  std::string stdout_bytes;
  std::string stderr_text;
  int code = 0;
  // Stopped at the command's time limit (then `code` means nothing).
  bool timed_out = false;
  // The signal that ended the child, 0 when it exited: `code` is then 128 + it, which an
  // exit with that code also gives.
  int signal = 0;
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

// What a run keeps of the child's output. Standard error is always kept whole.
enum class Keep {
  Text,    // standard output made valid UTF-8 (ill-formed sequences replaced)
  Bytes,   // standard output as it came
  Status,  // standard output goes to the null device, unread (it may hold a secret)
  Merged,  // standard output and error together in write order, in `stdout_bytes`
};

// One run of a program.
struct Command {
  std::string program;  // a bare name is searched on the child's PATH
  Args args{};
  Cwd cwd{};
  // Applied in order after the identity changes for the program; kUnsetEnv removes.
  EnvChanges env{};
  // Written to standard input on a thread of its own; none means the null device.
  std::optional<std::string_view> input{};
  // With a limit the child leads a process group of its own; when the limit runs out
  // before the child has ended, the whole group is killed and the run is `timed_out`
  // with its output dropped (merged output keeps what came before). A child that has
  // already ended is never signalled.
  std::optional<std::chrono::nanoseconds> limit{};
  Keep keep = Keep::Text;
};

// Called with each record of a streamed run; true stops the program.
using RecordHandler = std::function<bool(std::string_view record)>;

// Output taken in as it arrives. Past its first megabyte it is kept in pieces of a
// megabyte, joined once at its end: a string grown by doubling holds its old and its new
// copy at once, and for a large answer (a board's chunks) that moment was the process's
// peak.
class GatheredBytes {
 public:
  void add(std::string_view data);
  // Everything added, in order, as one string; the pieces are let go as they are copied,
  // and nothing is left behind.
  std::string joined();

 private:
  std::string first_;
  std::vector<std::string> pieces_;
};

// A child spoken with in turns (Runner::converse), for a program that answers each piece
// of its input as it reads it: what a later turn writes may depend on an earlier answer,
// and the child is started once for all of them.
class Conversation {
 public:
  virtual ~Conversation() = default;
  // Called with each piece of standard output as it arrives; true once the turn's whole
  // answer is in.
  using Heard = std::function<bool(std::string_view piece)>;
  // Writes `input` to the child's standard input while handing its standard output to
  // `heard`, until `heard` says the answer is whole. An error when the output ends first
  // or a write or read fails; `end` then tells how the child ended.
  virtual Result<Unit, RunError> turn(std::string_view input, const Heard& heard) = 0;
  // Ends the child's input and waits for it: the output no turn took, the whole of
  // standard error and the code. A conversation dropped without it stops the child.
  virtual Result<RawOutput, RunError> end() = 0;
};

// The one door to child processes. An implementation gives two things: one run that
// waits for the child and keeps its output, and one run that hands standard output over
// record by record. Everything else is a helper on top of those two, so a test runner
// that answers `run` and `stream` serves every caller: a conversation is optional, its
// turns otherwise made as runs.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Result<RawOutput, RunError> run(const Command& cmd) const = 0;
  // Standard output cut at `separator` (empty records are skipped) and handed to
  // `handler`; when it says stop, the child's whole group is killed. The result has the
  // whole standard error and the child's code. The command's input, limit and keep are
  // not used: the child reads the null device and is waited for.
  virtual Result<RawOutput, RunError> stream(const Command& cmd, char separator,
                                             const RecordHandler& handler) const = 0;
  // The command's child started to be spoken with in turns; none when this runner holds
  // no child between turns, and the caller then makes a run of each turn. The command's
  // input, limit and keep are not used.
  virtual Result<std::unique_ptr<Conversation>, RunError> converse(const Command& cmd) const;
  // The command's program started to live on its own (a window the person closes), never
  // waited for: it leads a process group of its own, reads and writes the null device, and
  // no child of this process is left behind when it ends. Ok once it runs; the error when
  // it could not be started. The command's input, limit and keep are not used. A runner
  // that holds no children makes it a run whose output is dropped.
  virtual Result<Unit, RunError> start_detached(const Command& cmd) const;
  // A variable as the children this runner starts see it, before a command's own changes;
  // none when unset. This default answers from this process's environment.
  virtual std::optional<std::string> child_env(const std::string& name) const;

  // Helpers for the usual shapes.
  Result<Output, RunError> output(const std::string& program, const Args& args,
                                  const Cwd& cwd) const;
  Result<Output, RunError> output_with_input(const std::string& program, const Args& args,
                                             const Cwd& cwd, std::string_view input) const;
  Result<ByteOutput, RunError> output_bytes(const std::string& program, const Args& args,
                                            const Cwd& cwd,
                                            std::optional<std::string_view> input) const;
  Result<Output, RunError> output_with_env(const std::string& program, const Args& args,
                                           const Cwd& cwd, const EnvChanges& env) const;
  // Standard output never read.
  Result<StatusOutput, RunError> run_status(const std::string& program, const Args& args,
                                            const Cwd& cwd) const;
  // Both streams together; code 124 when stopped at the limit.
  Result<TimedOutput, RunError> output_with_timeout(const std::string& program,
                                                    const Args& args, const Cwd& cwd,
                                                    std::chrono::nanoseconds limit) const;
  Result<Output, RunError> stream_lines(const std::string& program, const Args& args,
                                        const Cwd& cwd, const EnvChanges& env, char separator,
                                        const RecordHandler& handler) const;
  // Standard output as bytes and the whole of standard error.
  Result<RawOutput, RunError> output_whole(const std::string& program, const Args& args,
                                           const Cwd& cwd) const;
};

// Starts real children.
class SystemRunner final : public Runner {
 public:
  Result<RawOutput, RunError> run(const Command& cmd) const override;
  Result<RawOutput, RunError> stream(const Command& cmd, char separator,
                                     const RecordHandler& handler) const override;
  Result<std::unique_ptr<Conversation>, RunError> converse(const Command& cmd) const override;
  Result<Unit, RunError> start_detached(const Command& cmd) const override;
};

// The one shared system runner.
const Runner& system_runner();

// Replaces this process with the command's program, as a shell's `exec` does. It is found,
// given its environment and started as a run's child would be (the identity changes for
// the program, then the command's own; in its folder; no blocked signals, the broken-pipe
// signal at its default); pending standard output goes out first. Its input, limit and
// keep are not used. Returns only when the program could not be started: the errno of
// the step that failed (ENOENT when there is no such program), this process as it was.
int replace_process(const Command& cmd);

// A variable as `runner`'s children see it once `changes` are applied over their
// environment (the last change to it wins); none when unset.
std::optional<std::string> child_env_after(const Runner& runner, const EnvChanges& changes,
                                           const std::string& name);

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
