#pragma once
// The process start shared by the runner's operations: how a child is described, started
// and reaped. The runner's own sources include this, and the app's pseudo-terminal
// sessions, whose children the runner's pipes cannot serve.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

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
struct Command {
  std::string program;             // as the caller gave it
  std::vector<std::string> argv;   // argv[0] is the program
  Cwd cwd;
  std::vector<std::string> envp;   // "NAME=value"
};

// The child's description: the identity changes for the program, then the caller's
// environment changes in order, the arguments and the working directory.
Command command_for(const std::string& program, const Args& args, const Cwd& cwd,
                    const EnvChanges& env);

// Descriptors the child gets as standard input, output and error; -1 means the null device.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child. With own_group the child leads a process group of its own, so the
// whole group can be stopped together.
Result<pid_t, RunError> start(const Command& cmd, const Stdio& io, bool own_group = false);

// Starts the child as the leader of a session of its own, with `terminal` (a path) opened
// as its standard input, output and error: its controlling terminal, on which its process
// group is the foreground group.
Result<pid_t, RunError> start_on_terminal(const Command& cmd, const std::string& terminal);

// Waits for the child (retrying interruptions) and gives its code by the exit-code rule.
Result<int, RunError> wait_child(pid_t pid);

// 128 + signal for a child ended by a signal, the exit status for one that exited.
int exit_code(int status);

RunError io_error(int errnum);
RunError io_error(std::string message);

}  // namespace qmr::spawn
