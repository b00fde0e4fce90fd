#pragma once
// The process start shared by the runner's operations: how a child is described, started
// and reaped. The runner's own sources include this, and the app's pseudo-terminal
// sessions, whose children the runner's pipes cannot serve.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::spawn {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe whose two ends are closed on exec.
Result<Pipe, RunError> make_pipe();

// Everything the child is started with.
struct ChildSpec {
  std::string program;             // as the caller gave it
  std::vector<std::string> argv;   // argv[0] is the program
  Cwd cwd;
  std::vector<std::string> envp;   // "NAME=value"
};

// The child's description: the identity changes for the program, then the caller's
// environment changes in order, the arguments and the working directory.
ChildSpec command_for(const std::string& program, const Args& args, const Cwd& cwd,
                    const EnvChanges& env);

// Descriptors the child gets as standard input, output and error; -1 means the null device.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child. With own_group the child leads a process group of its own, so the
// whole group can be stopped together.
Result<pid_t, RunError> start(const ChildSpec& cmd, const Stdio& io, bool own_group = false);

// Starts the child as the leader of a session of its own, with `terminal` (a path) opened
// as its standard input, output and error: its controlling terminal, on which its process
// group is the foreground group.
Result<pid_t, RunError> start_on_terminal(const ChildSpec& cmd, const std::string& terminal);

// Waits for the child (retrying interruptions) and gives its code by the exit-code rule.
Result<int, RunError> wait_child(pid_t pid);
// The same, giving the wait status whole (how the child ended).
Result<int, RunError> wait_status(pid_t pid);

// 128 + signal for a child ended by a signal, the exit status for one that exited.
int exit_code(int status);
// The signal that ended the child, 0 for one that exited.
int end_signal(int status);

RunError io_error(int errnum);
RunError io_error(std::string message);

// The input of one run, written on a thread of its own while the caller drains the
// output or waits. The input may be a secret (a keychain value): its copy is wiped
// before it is freed.
class InputFeed {
 public:
  InputFeed() = default;
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;
  // A writer still going (the child could not be waited for) is left to end alone.
  ~InputFeed();
  // Starts writing `input` to `fd` and closes it at the end; an empty input only closes
  // it. When no thread can be started, `fd` is closed (the child sees its input end)
  // and the reason returned: the run must still fail.
  std::optional<RunError> start(std::string_view input, Fd fd, const std::string& program);
  // Waits for the writer; what went wrong, if anything.
  std::optional<RunError> finish();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::string program_;
};

// Runs a command whose output is kept merged (Keep::Merged): both streams go to one
// private temporary file, read back once the child has ended, so a child that leaves
// something running behind it is not waited for.
Result<RawOutput, RunError> run_merged(const qmr::Command& cmd);
// The runner's streamed run (Runner::stream).
Result<RawOutput, RunError> run_streamed(const qmr::Command& cmd, char separator,
                                         const RecordHandler& handler);

}  // namespace qmr::spawn
