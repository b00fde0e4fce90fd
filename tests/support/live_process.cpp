/*
 * Keeps a child process running so a test can hold a line-by-line conversation with it. A reader
 * thread collects the child's output into lines_ under mu_ and signals cv_, which wait_for()
 * sleeps on. send() writes to the child, and finish() closes that pipe and waits for the exit; the
 * destructor does the same for a child not yet finished. Two separate helpers change this
 * process's own environment for a scope and decode base64.
 */
#include "tests/support/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace qmr::testing {

namespace {

// Applies the changes in order to a copy of this process's environment; a later pair for the same
// name replaces the earlier one.
std::vector<std::string> changed_environment(const EnvChanges& env) {
  std::vector<std::string> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.emplace_back(*e);
  for (const auto& [name, value] : env) {
    std::erase_if(envp, [&](const std::string& entry) {
      // Checking for "=" right after the name keeps TMUX from also removing "TMUX_PANE=...".
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (value != kUnsetEnv) envp.push_back(name + "=" + value);
  }
  return envp;
}

}  // namespace

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int in[2], out[2];
  // Close-on-exec keeps the test's pipe ends out of children. A child holding a copy of its own
  // input's write end would never see end of input. The copies made by dup2 below lose the flag,
  // so 0 and 1 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> envs = changed_environment(env);
  // These arrays point into argv and envs, so neither may change or go away before the spawn.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // No PATH search takes place, so argv[0] must be a path. The error comes back as the result, not
  // through errno.
  int e = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. Keeping out[1] open here would leave a writer on the pipe,
  // and read_all() would never reach its end.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // A throwing constructor gets no destructor call, so the pipe ends are closed by hand.
  if (e != 0) {
    close(in_);
    close(out_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Started last, when out_ is set and nothing after it can throw; destroying a thread that is
  // still joinable would end the program.
  reader_ = std::thread([this] { read_all(); });
}

LiveProcess::~LiveProcess() {
  if (in_ >= 0) close(in_);
  if (!status_ && pid_ > 0) {
    // Let it end by itself first; a child still running after the bound is killed.
    if (finish(std::chrono::seconds(10)) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The reader still uses out_ until it has seen the end, so joining comes before closing.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

// Only this thread touches pending, so the blocking read needs no lock. If "ab\ncd" arrives, "ab"
// becomes a line and "cd" waits for more; text without a final line feed is kept as the last line
// at the end.
void LiveProcess::read_all() {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    std::lock_guard<std::mutex> lock(mu_);
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!pending.empty()) lines_.push_back(pending);
  // Wakes waiters whose line can no longer come, instead of letting them sit out their bound.
  ended_ = true;
  cv_.notify_all();
}

// Loops because a pipe may take part of the data at a time. After finish() the descriptor is -1,
// so the write fails and this throws.
void LiveProcess::send(std::string_view line) {
  std::string data(line);
  data.push_back('\n');
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the child's input is closed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The test function runs with mu_ held, so it must not call lines() on this object. It is asked
// once more after waking, so an end of output without the wanted lines answers false.
bool LiveProcess::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return done(lines_) || ended_; }) && done(lines_);
}

std::vector<std::string> LiveProcess::lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

// Closing the input first tells a child that reads to the end that it may stop. The status is kept
// because a child can be reaped just once. Exit 3 answers 3, death by signal 9 answers 137, and -1
// means still running at the bound, so a later call may try again.
int LiveProcess::finish(std::chrono::milliseconds bound) {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  if (status_) return *status_;
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *status_;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

AppliedEnv::AppliedEnv(const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    // Copied into a string before the change, since setenv may invalidate the pointer getenv gave.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value == kUnsetEnv)
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

AppliedEnv::~AppliedEnv() {
  // Reverse order matters when a name occurs twice: for A=1 then A=2 over an unset A, it first
  // puts back "1" and then unsets A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

// Each character adds 6 bits, and a byte leaves whenever 8 are held. "TWE=" gives "M" after W with
// 4 bits over, then "a" after E with 2 over, which are dropped. Decoding stops at the first
// character outside the alphabet, be it padding or a line feed.
std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace qmr::testing
