#include "core/sys/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/sys/limited_runs.h"
#include "core/sys/spawn.h"
#include "core/text.h"

extern char** environ;

namespace qmr {

namespace {

// Starting a child must never find standard input, output or error closed in this
// process: a pipe end would take that number and lose its close-on-exec in the child.
void prepare_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    ignore_sigpipe();
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        int null = open("/dev/null", O_RDWR);  // takes the lowest free number: fd
        if (null > 2) close(null);
      }
    }
  });
}

std::string_view file_name_part(std::string_view program) {
  std::string_view p = program;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return program;
  return name;
}

void apply_change(std::vector<std::string>& envp, const std::string& name,
                  const std::string& value) {
  auto matches = [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  if (value == kUnsetEnv) {
    std::erase_if(envp, matches);
    return;
  }
  bool replaced = false;
  for (auto it = envp.begin(); it != envp.end();) {
    if (matches(*it)) {
      if (!replaced) {
        *it = name + "=" + value;
        replaced = true;
        ++it;
      } else {
        it = envp.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!replaced) envp.push_back(name + "=" + value);
}

std::string env_lookup(const std::vector<std::string>& envp, std::string_view name) {
  for (const auto& e : envp) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  }
  return {};
}

// The file a bare program name stands for, searched on the child's PATH; ENOENT when
// there is none, EACCES when the only ones found cannot be run.
Result<std::string, int> find_program(const spawn::ChildSpec& cmd) {
  const std::string& program = cmd.program;
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return err(ENOENT);
  bool has_path = false;
  for (const auto& e : cmd.envp) has_path = has_path || e.starts_with("PATH=");
  std::string path = has_path ? env_lookup(cmd.envp, "PATH") : "/bin:/usr/bin";
  bool denied = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (candidate[0] != '/') {
      // The child may change its folder before it starts; keep the one searched here.
      char buf[4096];
      if (getcwd(buf, sizeof buf) != nullptr) candidate = std::string(buf) + "/" + candidate;
    }
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    denied = true;
  }
  return err(denied ? EACCES : ENOENT);
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The output of one pipe, gathered for the caller's string.
struct Gathered {
  std::string* into;
  GatheredBytes bytes;

  void add(const char* data, std::size_t n) { bytes.add(std::string_view(data, n)); }
  void join() {
    if (into->empty()) {
      *into = bytes.joined();
    } else {
      *into += bytes.joined();
    }
  }
};

// Reads both pipes to their end in one poll loop; an absent pipe (-1) is skipped. With
// `stop`, the loop wakes at least every `tick_ms` and ends early when `stop` says so
// (`stopped` tells the caller).
std::optional<RunError> drain(spawn::Fd& out, std::string& out_bytes, spawn::Fd& errp,
                              std::string& err_bytes, const std::function<bool()>& stop = {},
                              int tick_ms = -1, bool* stopped = nullptr) {
  struct Source {
    spawn::Fd* fd;
    Gathered* into;
  };
  Gathered gathered[2] = {{&out_bytes, {}}, {&err_bytes, {}}};
  // Whatever way the loop ends, the output read so far is in the caller's strings.
  auto joined = [&gathered](std::optional<RunError> result) {
    gathered[0].join();
    gathered[1].join();
    return result;
  };
  std::vector<Source> open_sources;
  for (Source s : {Source{&out, &gathered[0]}, Source{&errp, &gathered[1]}}) {
    if (s.fd->valid()) {
      set_nonblocking(s.fd->get());
      open_sources.push_back(s);
    }
  }
  char buf[65536];
  while (!open_sources.empty()) {
    pollfd fds[2];
    for (std::size_t i = 0; i < open_sources.size(); ++i)
      fds[i] = pollfd{open_sources[i].fd->get(), POLLIN, 0};
    int ready = poll(fds, open_sources.size(), stop ? tick_ms : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return joined(spawn::io_error(errno));
    }
    if (stop && stop()) {
      if (stopped != nullptr) *stopped = true;
      return joined(std::nullopt);
    }
    for (std::size_t i = open_sources.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Source& s = open_sources[i];
      bool at_end = false;
      for (;;) {
        ssize_t n = read(s.fd->get(), buf, sizeof buf);
        if (n > 0) {
          s.into->add(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return joined(spawn::io_error(errno));
      }
      if (at_end) {
        s.fd->reset();
        s.into->join();
        open_sources.erase(open_sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return joined(std::nullopt);
}

}  // namespace

namespace spawn {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Result<Pipe, RunError> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return err(io_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

ChildSpec command_for(const std::string& program, const Args& args, const Cwd& cwd,
                    const EnvChanges& env) {
  ChildSpec cmd;
  cmd.program = program;
  cmd.argv.reserve(args.size() + 1);
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = cwd;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) cmd.envp.emplace_back(*e);
  for (const auto& [name, value] : identity_changes_for(program))
    apply_change(cmd.envp, name, value);
  for (const auto& [name, value] : env) apply_change(cmd.envp, name, value);
  return cmd;
}

namespace {

// Why a found program did not start, from the errno of its start.
RunError start_failure(const ChildSpec& cmd, int e) {
  if (e == ENOENT && cmd.cwd) {
    // The program was found, so a missing folder to run it in is what failed: saying
    // "command not found" would send the reader after the wrong thing.
    struct stat folder {};
    if (::stat(cmd.cwd->c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
      return io_error(*cmd.cwd + ": " + std::generic_category().message(ENOENT));
  }
  if (e == ENOENT) return RunError{RunError::Kind::NotFound, cmd.program, {}};
  return io_error(e);
}

Result<pid_t, RunError> start_child(const ChildSpec& cmd, const Stdio& io, bool own_group,
                                    const std::string* terminal) {
  prepare_process();
  auto path = find_program(cmd);
  if (!path) {
    if (path.error() == ENOENT) return err(RunError{RunError::Kind::NotFound, cmd.program, {}});
    return err(io_error(path.error()));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions)) return err(io_error(e));
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return err(io_error(e));
  }
  int e = 0;
  const int targets[3] = {0, 1, 2};
  const int sources[3] = {io.in, io.out, io.err};
  if (terminal != nullptr) {
    e = posix_spawn_file_actions_addopen(&actions, 0, terminal->c_str(), O_RDWR, 0);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, 0, 1);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  for (int i = 0; i < 3 && e == 0 && terminal == nullptr; ++i) {
    if (sources[i] < 0) {
      e = posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null",
                                           i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      e = posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
  }
  if (e == 0 && cmd.cwd) e = posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd->c_str());

  // The child starts with no blocked signals and the default action for the
  // broken-pipe signal, which this process ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The session starts before the file actions run, so the terminal they open becomes
  // the child's controlling terminal.
  if (terminal != nullptr) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (e == 0) e = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0) e = posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv, envp;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& v : cmd.envp) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (e == 0) e = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return err(start_failure(cmd, e));
  return pid;
}

}  // namespace

Result<pid_t, RunError> start(const ChildSpec& cmd, const Stdio& io, bool own_group) {
  return start_child(cmd, io, own_group, nullptr);
}

Result<pid_t, RunError> start_on_terminal(const ChildSpec& cmd, const std::string& terminal) {
  return start_child(cmd, {}, false, &terminal);
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

int end_signal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

Result<int, RunError> wait_status(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return err(io_error(errno));
  }
}

Result<int, RunError> wait_child(pid_t pid) {
  auto status = wait_status(pid);
  if (!status) return err(std::move(status).error());
  return exit_code(*status);
}

RunError io_error(int errnum) {
  return RunError{RunError::Kind::Io, {}, std::generic_category().message(errnum)};
}

RunError io_error(std::string message) {
  return RunError{RunError::Kind::Io, {}, std::move(message)};
}

struct InputFeed::State {
  std::string data;
  Fd fd;
  bool faulted = false;
  std::optional<RunError> error;
  ~State() { explicit_bzero(data.data(), data.capacity()); }
};

namespace {

void write_input(const std::shared_ptr<InputFeed::State>& feed) {
  try {
    const char* p = feed->data.data();
    std::size_t left = feed->data.size();
    while (left > 0) {
      ssize_t n = write(feed->fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        feed->error = io_error(errno);
        break;
      }
      if (n == 0) {
        feed->error = io_error("failed to write whole buffer");
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    feed->fd.reset();
  } catch (...) {
    feed->faulted = true;
  }
}

}  // namespace

InputFeed::~InputFeed() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<RunError> InputFeed::start(std::string_view input, Fd fd,
                                         const std::string& program) {
  program_ = program;
  if (input.empty()) return std::nullopt;  // `fd` closes here: the child sees its input end
  try {
    state_ = std::make_shared<State>();
    state_->data.assign(input.data(), input.size());
    state_->fd = std::move(fd);
    thread_ = std::thread(write_input, state_);
  } catch (const std::exception& e) {
    if (state_) state_->fd.reset();
    state_.reset();
    return io_error(e.what());
  }
  return std::nullopt;
}

std::optional<RunError> InputFeed::finish() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  if (state_->faulted) return io_error("the thread feeding " + program_ + "'s stdin panicked");
  return state_->error;
}

}  // namespace spawn

std::string RunError::text() const {
  if (kind == Kind::NotFound) return program + ": command not found";
  return message;
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string first_line(std::string_view text) {
  auto lf = text.find('\n');
  if (lf == std::string_view::npos) return std::string(text);
  auto line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

EnvChanges identity_env(const EnvReader& read) {
  auto counted = [&](const char* name) -> std::optional<std::string> {
    auto v = read(name);
    if (!v || !text::is_valid_utf8(*v) || text::is_blank(*v)) return std::nullopt;
    return v;
  };
  auto name = counted("QMR_AUTHOR_NAME");
  auto email = counted("QMR_AUTHOR_EMAIL");
  EnvChanges pairs;
  if (name) pairs.emplace_back("GIT_AUTHOR_NAME", *name);
  if (email) pairs.emplace_back("GIT_AUTHOR_EMAIL", *email);
  if (name) pairs.emplace_back("GIT_COMMITTER_NAME", *name);
  if (email) pairs.emplace_back("GIT_COMMITTER_EMAIL", *email);
  return pairs;
}

EnvChanges identity_changes_for(std::string_view program) {
  auto name = file_name_part(program);
  if (name == "git") return identity_env(env_var);
  if (name == "tmux") {
    EnvChanges removed;
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                          "GIT_COMMITTER_EMAIL", "QMR_AUTHOR_NAME", "QMR_AUTHOR_EMAIL"})
      removed.emplace_back(v, kUnsetEnv);
    return removed;
  }
  return {};
}

int replace_process(const Command& run) {
  spawn::ChildSpec cmd = spawn::command_for(run.program, run.args, run.cwd, run.env);
  // The environment may carry a secret (a credential): no copy of it outlives a failure.
  auto failed = [&cmd](int errnum) {
    for (auto& entry : cmd.envp) explicit_bzero(entry.data(), entry.size());
    return errnum;
  };
  auto path = find_program(cmd);
  if (!path) return failed(path.error());
  std::vector<char*> argv, envp;
  for (auto& a : cmd.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : cmd.envp) envp.push_back(v.data());
  envp.push_back(nullptr);

  spawn::Fd here;
  if (cmd.cwd) {
    here = spawn::Fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::chdir(cmd.cwd->c_str()) != 0) return failed(errno);
  }
  // An ignored signal stays ignored across exec; a blocked one stays blocked.
  sigset_t none, mask_before;
  sigemptyset(&none);
  struct sigaction by_default {}, pipe_before {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  pthread_sigmask(SIG_SETMASK, &none, &mask_before);
  sigaction(SIGPIPE, &by_default, &pipe_before);
  std::fflush(nullptr);
  ::execve(path->c_str(), argv.data(), envp.data());
  const int failure = errno;
  sigaction(SIGPIPE, &pipe_before, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  if (here.valid() && ::fchdir(here.get()) != 0) {
    // Nowhere better to go back to; the failed start is what the caller reports.
  }
  return failed(failure);
}

namespace {
// The process groups of the limited runs going on now, so that a program that ends can end
// them too. A group stays listed only while its leader is not yet reaped, so its number
// cannot belong to anybody else; it is taken out under the lock before the reaping.
std::mutex g_live_lock;
std::vector<pid_t> g_live_groups;

void forget_group(pid_t pid) {
  g_live_groups.erase(std::remove(g_live_groups.begin(), g_live_groups.end(), pid), g_live_groups.end());
}

// A child started with a pipe to its standard error and, when asked for, to its standard
// input and output; the child's ends are closed here, an absent side reads or writes the
// null device.
struct Piped {
  pid_t pid = -1;
  spawn::Fd in, out, err;
};

struct Sides {
  bool input = false;
  bool output = false;
  // A large answer through the usual 64 KB pipe stops its writer and wakes this reader
  // again and again; a larger one, where the system allows it, lets both run on. Only
  // for answers kept as bytes, git's objects and listings: every larger pipe counts
  // against what the system lets one user's pipes hold.
  bool large_output = false;
  bool own_group = false;
};

Result<Piped, RunError> start_piped(const Command& run, Sides sides) {
  spawn::ChildSpec cmd = spawn::command_for(run.program, run.args, run.cwd, run.env);
  spawn::Pipe in, out, errp;
  for (auto [wanted, pipe] : {std::pair{sides.input, &in}, std::pair{sides.output, &out}, std::pair{true, &errp}}) {
    if (!wanted) continue;
    auto made = spawn::make_pipe();
    if (!made) return err(std::move(made).error());
    *pipe = std::move(*made);
  }
#if defined(F_SETPIPE_SZ)
  if (sides.output && sides.large_output) (void)fcntl(out.read.get(), F_SETPIPE_SZ, 1 << 20);
#endif
  auto started = spawn::start(cmd, {in.read.get(), out.write.get(), errp.write.get()}, sides.own_group);
  if (!started) return err(std::move(started).error());
  return Piped{*started, std::move(in.write), std::move(out.read), std::move(errp.read)};
}

// A run whose streams are kept apart: both pipes drained in one poll loop while the input
// is fed, with the time limit checked on every wake.
Result<RawOutput, RunError> collect(const Command& run) {
  using Clock = std::chrono::steady_clock;
  const auto& limit = run.limit;
  // A group of its own only when there is a limit: that group is what the limit ends.
  auto piped = start_piped(run, {.input = run.input.has_value(),
                                 .output = run.keep != Keep::Status,
                                 .large_output = run.keep == Keep::Bytes,
                                 .own_group = limit.has_value()});
  if (!piped) return err(std::move(piped).error());
  const pid_t pid = piped->pid;
  if (limit) {
    std::lock_guard<std::mutex> hold(g_live_lock);
    g_live_groups.push_back(pid);
  }
  spawn::InputFeed feed;
  std::optional<RunError> start_error;
  if (run.input) start_error = feed.start(*run.input, std::move(piped->in), run.program);

  auto deadline = Clock::time_point::max();
  if (limit) {
    auto now = Clock::now();
    if (*limit <= std::chrono::nanoseconds::zero()) {
      deadline = now;
    } else if (*limit < Clock::time_point::max() - now) {
      deadline = now + std::chrono::duration_cast<Clock::duration>(*limit);
    }
  }

  bool reaped = false;
  int code = 0;
  int signal = 0;
  std::optional<RunError> wait_error;
  // Collects the exit as soon as it happens, so that a child that has ended is never
  // signalled: its number may belong to another process by then.
  auto check_child = [&] {
    while (!reaped && !wait_error) {
      int status = 0;
      std::unique_lock<std::mutex> hold(g_live_lock, std::defer_lock);
      if (limit) hold.lock();
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        if (limit) forget_group(pid);
        reaped = true;
        code = spawn::exit_code(status);
        signal = spawn::end_signal(status);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else if (r < 0) {
        wait_error = spawn::io_error(errno);
      }
      break;
    }
  };
  auto stop = [&] {
    check_child();
    return wait_error.has_value() || Clock::now() >= deadline;
  };
  // Kill on drop: a run given up for any reason leaves no child behind.
  auto drop_child = [&] {
    if (reaped) return;
    if (limit) {
      std::lock_guard<std::mutex> hold(g_live_lock);
      forget_group(pid);
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  };

  std::string out_bytes, err_bytes;
  bool expired = false;
  auto read_error = limit ? drain(piped->out, out_bytes, piped->err, err_bytes, stop, 50, &expired)
                          : drain(piped->out, out_bytes, piped->err, err_bytes);
  piped->out.reset();
  piped->err.reset();
  if (read_error) {
    drop_child();
    (void)feed.finish();
    return err(std::move(*read_error));
  }
  if (!limit) {
    auto waited = spawn::wait_status(pid);
    if (!waited) return err(std::move(waited).error());
    code = spawn::exit_code(*waited);
    signal = spawn::end_signal(*waited);
  } else {
    while (!expired && !reaped) {
      if (stop()) {
        expired = true;
        break;
      }
      auto left = deadline - Clock::now();
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), left));
    }
    if (wait_error) {
      drop_child();
      (void)feed.finish();
      return err(std::move(*wait_error));
    }
    if (expired && !reaped) {
      // The whole group: what the child started goes with it.
      kill(-pid, SIGKILL);
      drop_child();
    }
  }
  auto feed_error = feed.finish();
  if (expired) return RawOutput{{}, {}, 0, true};
  if (feed_error) return err(std::move(*feed_error));
  if (start_error) return err(std::move(*start_error));
  if (run.keep == Keep::Text) out_bytes = text::lossy_utf8(out_bytes);
  return RawOutput{std::move(out_bytes), text::lossy_utf8(err_bytes), code, false, signal};
}

Command plain(const std::string& program, const Args& args, const Cwd& cwd, Keep keep) {
  Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.cwd = cwd;
  cmd.keep = keep;
  return cmd;
}

// A run's answer as the text helpers give it: standard error cut to its first line.
Result<Output, RunError> text_output(Result<RawOutput, RunError> raw) {
  if (!raw) return err(std::move(raw).error());
  return Output{std::move(raw->stdout_bytes), first_line(raw->stderr_text), raw->code};
}

// A child kept running between turns: its three pipes, never blocking, and its
// standard error gathered whenever the loop wakes, so that a child writing much there
// is never stopped by it.
class ChildConversation final : public Conversation {
 public:
  ChildConversation(pid_t pid, spawn::Fd in, spawn::Fd out, spawn::Fd err)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {
    for (const spawn::Fd* fd : {&in_, &out_, &err_}) set_nonblocking(fd->get());
  }
  ChildConversation(const ChildConversation&) = delete;
  ChildConversation& operator=(const ChildConversation&) = delete;

  ~ChildConversation() override {
    if (reaped_) return;
    in_.reset();
    out_.reset();
    err_.reset();
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  Result<Unit, RunError> turn(std::string_view input, const Heard& heard) override {
    if (!in_.valid() || !out_.valid()) return err(spawn::io_error("the conversation has ended"));
    char buf[65536];
    for (;;) {
      pollfd fds[3];
      nfds_t count = 0;
      const nfds_t out_at = count;
      fds[count++] = pollfd{out_.get(), POLLIN, 0};
      nfds_t in_at = 3, err_at = 3;
      if (!input.empty()) {
        in_at = count;
        fds[count++] = pollfd{in_.get(), POLLOUT, 0};
      }
      if (err_.valid()) {
        err_at = count;
        fds[count++] = pollfd{err_.get(), POLLIN, 0};
      }
      if (poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        return err(spawn::io_error(errno));
      }
      if (in_at < count && fds[in_at].revents != 0) {
        ssize_t n = write(in_.get(), input.data(), input.size());
        if (n > 0) {
          input.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          return err(spawn::io_error(errno));
        }
      }
      if (err_at < count && fds[err_at].revents != 0) {
        ssize_t n = read(err_.get(), buf, sizeof buf);
        if (n > 0) {
          err_bytes_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
          err_.reset();
        }
      }
      if (fds[out_at].revents != 0) {
        ssize_t n = read(out_.get(), buf, sizeof buf);
        if (n == 0) return err(spawn::io_error("the program ended its output before it answered"));
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
          return err(spawn::io_error(errno));
        }
        if (heard(std::string_view(buf, static_cast<std::size_t>(n)))) return Unit{};
      }
    }
  }

  Result<RawOutput, RunError> end() override {
    if (reaped_) return err(spawn::io_error("the conversation has ended"));
    in_.reset();
    std::string out_bytes;
    auto read_error = drain(out_, out_bytes, err_, err_bytes_);
    out_.reset();
    err_.reset();
    auto code = spawn::wait_child(pid_);
    reaped_ = true;
    if (read_error) return err(std::move(*read_error));
    if (!code) return err(std::move(code).error());
    return RawOutput{std::move(out_bytes), text::lossy_utf8(err_bytes_), *code, false};
  }

 private:
  pid_t pid_;
  spawn::Fd in_, out_, err_;
  std::string err_bytes_;
  bool reaped_ = false;
};

}  // namespace

void GatheredBytes::add(std::string_view data) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (pieces_.empty() && first_.size() + data.size() <= kPiece) {
    first_.append(data);
    return;
  }
  while (!data.empty()) {
    if (pieces_.empty() || pieces_.back().size() == kPiece) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPiece);
    }
    std::string& last = pieces_.back();
    std::size_t n = std::min(data.size(), kPiece - last.size());
    last.append(data.substr(0, n));
    data.remove_prefix(n);
  }
}

std::string GatheredBytes::joined() {
  if (pieces_.empty()) return std::exchange(first_, std::string());
  std::size_t total = first_.size();
  for (const std::string& p : pieces_) total += p.size();
  std::string all;
  all.reserve(total);
  all += first_;
  std::string().swap(first_);
  for (std::string& p : pieces_) {
    all += p;
    std::string().swap(p);
  }
  pieces_.clear();
  return all;
}

void kill_limited_runs() {
  std::lock_guard<std::mutex> hold(g_live_lock);
  for (pid_t pid : g_live_groups) kill(-pid, SIGKILL);
}

Result<RawOutput, RunError> SystemRunner::run(const Command& cmd) const {
  if (cmd.keep == Keep::Merged) return spawn::run_merged(cmd);
  return collect(cmd);
}

Result<RawOutput, RunError> SystemRunner::stream(const Command& cmd, char separator,
                                                 const RecordHandler& handler) const {
  return spawn::run_streamed(cmd, separator, handler);
}

Result<std::unique_ptr<Conversation>, RunError> Runner::converse(const Command&) const {
  return std::unique_ptr<Conversation>();
}

Result<Unit, RunError> Runner::start_detached(const Command& cmd) const {
  Command dropped = cmd;
  dropped.input.reset();
  dropped.limit.reset();
  dropped.keep = Keep::Status;
  auto ran = run(dropped);
  if (!ran) return err(std::move(ran).error());
  return Unit{};
}

std::optional<std::string> Runner::child_env(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> child_env_after(const Runner& runner, const EnvChanges& changes,
                                           const std::string& name) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (it->first == name) return it->second == kUnsetEnv ? std::nullopt : std::optional<std::string>(it->second);
  return runner.child_env(name);
}

// Started through a middle child that starts the program and exits at once: the program is
// then nobody's child here (the system reaps it), so nothing waits for it and no thread is
// kept per program. Between fork and exec only calls safe in a child of a threaded process
// are made; everything they use is made before.
Result<Unit, RunError> SystemRunner::start_detached(const Command& run) const {
  prepare_process();
  spawn::ChildSpec cmd = spawn::command_for(run.program, run.args, run.cwd, run.env);
  auto path = find_program(cmd);
  if (!path) {
    if (path.error() == ENOENT) return err(RunError{RunError::Kind::NotFound, cmd.program, {}});
    return err(spawn::io_error(path.error()));
  }
  std::vector<char*> argv, envp;
  for (auto& a : cmd.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : cmd.envp) envp.push_back(v.data());
  envp.push_back(nullptr);
  const char* folder = cmd.cwd ? cmd.cwd->c_str() : nullptr;
  // The program's start failure comes back on this pipe; its end closes on exec.
  auto report = spawn::make_pipe();
  if (!report) return err(std::move(report).error());
  sigset_t none;
  sigemptyset(&none);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);

  const pid_t middle = ::fork();
  if (middle < 0) return err(spawn::io_error(errno));
  if (middle == 0) {
    const int to_parent = report->write.get();
    auto fail = [to_parent](int e) {
      (void)!::write(to_parent, &e, sizeof e);
      ::_exit(127);
    };
    const pid_t program = ::fork();
    if (program < 0) fail(errno);
    if (program > 0) ::_exit(0);
    if (::setpgid(0, 0) != 0) fail(errno);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail(errno);
    for (int fd = 0; fd <= 2; ++fd)
      if (::dup2(null, fd) < 0) fail(errno);
    if (null > 2) ::close(null);
    if (folder != nullptr && ::chdir(folder) != 0) fail(errno);
    ::sigaction(SIGPIPE, &by_default, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path->c_str(), argv.data(), envp.data());
    fail(errno);
  }
  report->write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof failure)) return err(spawn::start_failure(cmd, failure));
  return Unit{};
}

Result<std::unique_ptr<Conversation>, RunError> SystemRunner::converse(const Command& run) const {
  auto piped = start_piped(run, {.input = true, .output = true, .large_output = true});
  if (!piped) return err(std::move(piped).error());
  const pid_t pid = piped->pid;
  try {
    return std::unique_ptr<Conversation>(std::make_unique<ChildConversation>(
        pid, std::move(piped->in), std::move(piped->out), std::move(piped->err)));
  } catch (const std::exception& e) {
    kill(pid, SIGKILL);
    (void)spawn::wait_child(pid);
    return err(spawn::io_error(e.what()));
  }
}

Result<Output, RunError> Runner::output(const std::string& program, const Args& args,
                                        const Cwd& cwd) const {
  return text_output(run(plain(program, args, cwd, Keep::Text)));
}

Result<Output, RunError> Runner::output_with_input(const std::string& program, const Args& args,
                                                   const Cwd& cwd, std::string_view input) const {
  Command cmd = plain(program, args, cwd, Keep::Text);
  cmd.input = input;
  return text_output(run(cmd));
}

Result<ByteOutput, RunError> Runner::output_bytes(const std::string& program, const Args& args,
                                                  const Cwd& cwd,
                                                  std::optional<std::string_view> input) const {
  Command cmd = plain(program, args, cwd, Keep::Bytes);
  cmd.input = input;
  auto raw = run(cmd);
  if (!raw) return err(std::move(raw).error());
  return ByteOutput{std::move(raw->stdout_bytes), first_line(raw->stderr_text), raw->code};
}

Result<Output, RunError> Runner::output_with_env(const std::string& program, const Args& args,
                                                 const Cwd& cwd, const EnvChanges& env) const {
  Command cmd = plain(program, args, cwd, Keep::Text);
  cmd.env = env;
  return text_output(run(cmd));
}

Result<StatusOutput, RunError> Runner::run_status(const std::string& program, const Args& args,
                                                  const Cwd& cwd) const {
  auto raw = run(plain(program, args, cwd, Keep::Status));
  if (!raw) return err(std::move(raw).error());
  return StatusOutput{std::move(raw->stderr_text), raw->code};
}

Result<TimedOutput, RunError> Runner::output_with_timeout(const std::string& program,
                                                          const Args& args, const Cwd& cwd,
                                                          std::chrono::nanoseconds limit) const {
  Command cmd = plain(program, args, cwd, Keep::Merged);
  cmd.limit = limit;
  auto raw = run(cmd);
  if (!raw) return err(std::move(raw).error());
  return TimedOutput{std::move(raw->stdout_bytes), raw->timed_out ? 124 : raw->code};
}

Result<Output, RunError> Runner::stream_lines(const std::string& program, const Args& args,
                                              const Cwd& cwd, const EnvChanges& env,
                                              char separator,
                                              const RecordHandler& handler) const {
  Command cmd = plain(program, args, cwd, Keep::Bytes);
  cmd.env = env;
  auto raw = stream(cmd, separator, handler);
  if (!raw) return err(std::move(raw).error());
  return Output{{}, first_line(raw->stderr_text), raw->code};
}

Result<RawOutput, RunError> Runner::output_whole(const std::string& program, const Args& args,
                                                 const Cwd& cwd) const {
  return run(plain(program, args, cwd, Keep::Bytes));
}

const Runner& system_runner() {
  static const SystemRunner runner;
  return runner;
}

}  // namespace qmr
