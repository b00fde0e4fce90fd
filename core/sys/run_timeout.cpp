// The runs that need more than collecting: one whose two streams land merged in a file,
// one whose output is handed over record by record.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "core/sys/runner.h"
#include "core/sys/spawn.h"
#include "core/text.h"

namespace qmr::spawn {

namespace {

std::atomic<unsigned long long> run_file_counter{0};

struct RunFile {
  Fd fd;
  std::string path;
};

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

// The file both output streams of a time-limited run land in. It is created new and
// private, never through a link, so nothing else in the temporary folder can supply
// or watch it; a name left over from an earlier process with our id is skipped.
Result<RunFile, RunError> create_run_file() {
  std::string dir = temp_dir();
  for (int attempt = 0;; ++attempt) {
    std::string path = dir + "/qmr-run-with-timeout-" + std::to_string(getpid()) + "-" +
                       std::to_string(run_file_counter.fetch_add(1));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return RunFile{Fd(fd), std::move(path)};
    if (errno != EEXIST || attempt >= 100) return err(io_error(errno));
  }
}

std::string read_back(int fd) {
  std::string bytes;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// The child's standard error, read to its end on a thread of its own.
struct ErrReader {
  Fd fd;
  std::string bytes;
};

void read_all(const std::shared_ptr<ErrReader>& r) {
  try {
    char buf[8192];
    for (;;) {
      ssize_t n = read(r->fd.get(), buf, sizeof buf);
      if (n > 0) {
        r->bytes.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    r->fd.reset();
  } catch (...) {
    r->bytes.clear();
  }
}

}  // namespace

Result<RawOutput, RunError> run_merged(const qmr::Command& run) {
  using Clock = std::chrono::steady_clock;
  ChildSpec cmd = command_for(run.program, run.args, run.cwd, run.env);
  auto file = create_run_file();
  if (!file) return err(std::move(file).error());
  auto finish = [&] {
    unlink(file->path.c_str());
    file->fd.reset();
  };
  Pipe in;
  if (run.input) {
    auto p = make_pipe();
    if (!p) {
      finish();
      return err(std::move(p).error());
    }
    in = std::move(*p);
  }

  // Its own process group, so that what the program starts stops with it at the limit.
  auto started = start(cmd, {in.read.get(), file->fd.get(), file->fd.get()}, /*own_group=*/true);
  in.read.reset();
  if (!started) {
    finish();
    return err(std::move(started).error());
  }
  pid_t pid = *started;
  InputFeed feed;
  std::optional<RunError> feed_start;
  if (run.input) feed_start = feed.start(*run.input, std::move(in.write), run.program);

  auto now = Clock::now();
  auto deadline = Clock::time_point::max();
  if (run.limit && *run.limit <= std::chrono::nanoseconds::zero()) {
    deadline = now;
  } else if (run.limit && *run.limit < Clock::time_point::max() - now) {
    deadline = now + std::chrono::duration_cast<Clock::duration>(*run.limit);
  }

  int code = 0;
  int signal = 0;
  bool timed_out = false;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = exit_code(status);
      signal = end_signal(status);
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      RunError e = io_error(errno);
      finish();
      return err(std::move(e));
    }
    now = Clock::now();
    if (now < deadline) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now));
      continue;
    }
    kill(-pid, SIGKILL);
    timed_out = true;
    auto reaped = wait_child(pid);
    if (!reaped) {
      finish();
      return err(std::move(reaped).error());
    }
    break;
  }

  std::string output = read_back(file->fd.get());
  finish();
  auto feed_error = feed.finish();
  if (!timed_out && feed_error) return err(std::move(*feed_error));
  if (feed_start) return err(std::move(*feed_start));
  return RawOutput{std::move(output), {}, code, timed_out, signal};
}

Result<RawOutput, RunError> run_streamed(const qmr::Command& run, char separator,
                                         const RecordHandler& handler) {
  ChildSpec cmd = command_for(run.program, run.args, run.cwd, run.env);
  auto out = make_pipe();
  if (!out) return err(std::move(out).error());
  auto errp = make_pipe();
  if (!errp) return err(std::move(errp).error());

  // Its own process group, so that stopping it early also stops what it started: a
  // grandchild left holding the pipes would keep this call waiting for it.
  auto started = start(cmd, {-1, out->write.get(), errp->write.get()}, /*own_group=*/true);
  out->write.reset();
  errp->write.reset();
  if (!started) return err(std::move(started).error());
  pid_t pid = *started;

  auto err_reader = std::make_shared<ErrReader>();
  err_reader->fd = std::move(errp->read);
  std::thread err_thread;
  try {
    err_thread = std::thread(read_all, err_reader);
  } catch (const std::exception& e) {
    kill(-pid, SIGKILL);
    (void)wait_child(pid);
    return err(io_error(e.what()));
  }

  std::optional<RunError> read_error;
  std::exception_ptr handler_fault;
  bool stopped = false;
  std::string record;
  // Hands over a complete record (never an empty one); true when the caller said stop.
  auto deliver = [&] {
    if (!record.empty()) {
      try {
        stopped = handler(record);
      } catch (...) {
        handler_fault = std::current_exception();
        stopped = true;
      }
    }
    record.clear();
    return stopped;
  };
  char chunk[8192];
  while (!stopped) {
    ssize_t n = read(out->read.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = io_error(errno);
      break;
    }
    if (n == 0) {
      deliver();
      break;
    }
    std::string_view rest(chunk, static_cast<std::size_t>(n));
    while (!rest.empty()) {
      auto sep = rest.find(separator);
      if (sep == std::string_view::npos) {
        record.append(rest);
        break;
      }
      record.append(rest.substr(0, sep));
      rest.remove_prefix(sep + 1);
      if (deliver()) break;
    }
  }

  if (stopped || read_error) kill(-pid, SIGKILL);
  out->read.reset();

  auto code = wait_child(pid);
  if (!code) {
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    err_thread.detach();
    if (handler_fault) std::rethrow_exception(handler_fault);
    return err(std::move(code).error());
  }
  err_thread.join();
  // The caller's own fault goes back to the caller once the child is gone.
  if (handler_fault) std::rethrow_exception(handler_fault);
  if (read_error) return err(std::move(*read_error));
  return RawOutput{{}, text::lossy_utf8(err_reader->bytes), *code, false};
}

}  // namespace qmr::spawn
