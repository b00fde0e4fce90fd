/*
 * Takes exclusive locks between processes in two ways and gives each back from the destructor. In
 * `hold` the open descriptor carries an flock on a file that stays; in `create` the file's
 * existence is the lock. Both fix one deadline before the first try, then try, test the deadline
 * and pause in turn. The destructor tells the kind by which member is set, the descriptor or the
 * path.
 */
#include "core/sys/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

namespace qmr::sys {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t wall_nanos() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanos(t);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A limit of zero gives a deadline already reached: one try, no pause.
std::optional<Clock::time_point> deadline_of(const LockWait& wait) {
  if (!wait.limit) return std::nullopt;
  return Clock::now() + *wait.limit;
}

bool past(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Moves the stale lock file aside first, so that a fresh lock another run made in the
// meantime is put back instead of removed.
void break_stale(const std::string& path, const struct stat& stale) {
  static std::atomic<unsigned> counter{0};
  const std::string aside =
      path + ".stale-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The rename is atomic, so of several breakers only one moves a given file; the others find the
  // name gone and return to try again.
  if (::rename(path.c_str(), aside.c_str()) != 0) return;
  struct stat moved;
  // Another inode means a fresh lock was moved. It goes back by link, which, unlike rename, fails
  // rather than replace a lock made at the name since.
  if (::lstat(aside.c_str(), &moved) == 0 && !same_file(moved, stale)) {
    (void)::link(aside.c_str(), path.c_str());
  }
  ::unlink(aside.c_str());
}

}  // namespace

Result<LockFile, LockFailure> LockFile::hold(const std::string& path, LockWait wait, mode_t mode,
                                             const std::function<bool()>& done) {
  // Non-blocking open: a FIFO put at the lock's name cannot stall the caller.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return err(LockFailure{errno});
  const auto deadline = deadline_of(wait);
  // With a limit flock must not block, or the deadline and `done` would go untested. Without one
  // it waits in the kernel and `done` is not asked.
  const int how = wait.limit ? LOCK_EX | LOCK_NB : LOCK_EX;
  while (::flock(fd, how) != 0) {
    const int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) {
      ::close(fd);
      return err(LockFailure{e});
    }
    if (e == EINTR && !wait.limit) continue;
    if ((done && done()) || past(deadline)) {
      ::close(fd);
      return err(LockFailure{});
    }
    std::this_thread::sleep_for(wait.pause);
  }
  LockFile lock;
  lock.fd_ = fd;
  return lock;
}

Result<LockFile, LockFailure> LockFile::create(const std::string& path, LockWait wait,
                                               std::chrono::seconds stale, mode_t mode) {
  const auto deadline = deadline_of(wait);
  const std::int64_t stale_ns = std::chrono::nanoseconds(stale).count();
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      LockFile lock;
      lock.path_ = path;
      // Taken from the descriptor, since the path may name another file by now.
      lock.known_ = ::fstat(fd, &lock.made_) == 0;
      ::close(fd);
      return lock;
    }
    if (errno != EEXIST) return err(LockFailure{errno});
    struct stat st;
    // File times are wall-clock times, so the age is too; the deadline runs on the steady clock.
    if (::lstat(path.c_str(), &st) == 0 && wall_nanos() - nanos(st.st_mtim) >= stale_ns) {
      break_stale(path, st);
      // Past the deadline a broken lock is not tried for again, so repeated breaking cannot
      // outlast the limit.
      if (!past(deadline)) continue;
    }
    if (past(deadline)) return err(LockFailure{});
    std::this_thread::sleep_for(wait.pause);
  }
}

// The moved-from object keeps -1 and an empty path, so its destructor releases nothing.
LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      made_(other.made_),
      known_(other.known_) {}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  if (path_.empty()) return;
  // Only the file this run made is removed: a stale-lock breaker may have put another there.
  struct stat st;
  if (!known_ || (::lstat(path_.c_str(), &st) == 0 && same_file(st, made_))) {
    ::unlink(path_.c_str());
  }
}

}  // namespace qmr::sys
