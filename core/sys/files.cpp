#include "core/sys/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qmr::sys {
namespace {

std::atomic<unsigned> sibling_counter{0};

// Writes, flushes when asked, and closes `fd`; the first errno, or 0.
int finish_file(int fd, std::string_view bytes, Flush flush) {
  int failure = write_all(fd, bytes);
  if (failure == 0 && flush == Flush::Yes) {
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

// A new temporary sibling of `path`, open for writing; its name in `temp`. Nobody else's
// file is ever opened: the name is taken only when nothing stands there.
int open_sibling(const std::string& path, mode_t mode, std::string& temp) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = dir + "." + name + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    temp = prefix + std::to_string(sibling_counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt >= 100) return -1;
  }
}

}  // namespace

namespace {

// What a read does with a file longer than its limit: keeps the beginning, or refuses it.
enum class PastLimit { Cut, Refuse };

// Reads the regular file open on `fd` (closed here) up to `limit` bytes.
Result<std::string, FileReadError> read_opened(int fd, std::size_t limit, PastLimit past) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(FileReadError{e});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(FileReadError{0});
  }
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (past == PastLimit::Refuse && size > limit) {
    ::close(fd);
    return err(FileReadError{EFBIG});
  }
  std::string data;
  if (size > 0) data.reserve(std::min(static_cast<std::size_t>(size), limit));
  char buffer[16384];
  // A refusing read goes one byte past the limit to tell a file that is too long (a /proc
  // file says size 0). Reads are whole buffers: some /proc files take no other length.
  while (past == PastLimit::Cut ? data.size() < limit : data.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(FileReadError{e});
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // All the file held when it was opened: the read that would say so is one system call
    // more on every guarded tool call.
    if (past == PastLimit::Cut && size > 0 && data.size() == size) break;
  }
  ::close(fd);
  if (data.size() > limit) {
    if (past == PastLimit::Refuse) return err(FileReadError{EFBIG});
    data.resize(limit);
  }
  return data;
}

}  // namespace

Result<std::string, FileReadError> read_regular_file(const std::string& path, std::size_t limit,
                                                     bool follow_links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return err(FileReadError{errno});
  return read_opened(fd, limit, PastLimit::Cut);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit,
                                           bool follow_links) {
  auto data = read_regular_file(path, limit, follow_links);
  if (!data) return std::nullopt;
  return std::move(*data);
}

namespace {

constexpr int kBoundedOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The real path, or none.
std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Opens `path` (inside `within`) for reading so that no link takes it out of `within`:
// the kernel resolves it beneath the folder; where it cannot, the resolved path is checked
// and then opened without following anything.
int open_within(const std::string& path, std::string_view within) {
  std::string root(within);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    errno = EXDEV;
    return -1;
  }
  const std::string relative = path.substr(root.size() + 1);
  const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  open_how how{};
  how.flags = kBoundedOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
  const int e = errno;
  ::close(dir);
  if (fd >= 0 || (e != ENOSYS && e != EPERM)) {
    errno = e;
    return fd;
  }
  auto real_root = real_path(root);
  auto real = real_path(path);
  if (!real_root || !real) {
    errno = real_root ? ENOENT : e;
    return -1;
  }
  if (real->size() <= real_root->size() || real->compare(0, real_root->size(), *real_root) != 0 ||
      (*real)[real_root->size()] != '/') {
    errno = EXDEV;
    return -1;
  }
  fd = ::open(real->c_str(), kBoundedOpenFlags | O_NOFOLLOW);
  return fd;
}

}  // namespace

Result<std::string, FileReadError> read_bounded_file(const std::string& path, std::size_t limit,
                                                     std::string_view within) {
  const int fd = within.empty() ? ::open(path.c_str(), kBoundedOpenFlags) : open_within(path, within);
  if (fd < 0) return err(FileReadError{errno});
  return read_opened(fd, limit, PastLimit::Refuse);
}

std::optional<std::string> read_bounded(const std::string& path, std::size_t limit,
                                        std::string_view within) {
  auto data = read_bounded_file(path, limit, within);
  if (!data) return std::nullopt;
  return std::move(*data);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<Unit, int> write_new_file(const std::string& path, std::string_view bytes, mode_t mode,
                                 Flush flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(errno);
  if (int failure = finish_file(fd, bytes, flush)) {
    ::unlink(path.c_str());
    return err(failure);
  }
  return Unit{};
}

Result<Unit, int> place_new_file(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string temp;
  const int fd = open_sibling(path, mode, temp);
  if (fd < 0) return err(errno);
  int failure = finish_file(fd, bytes, Flush::Yes);
  if (failure == 0 && ::link(temp.c_str(), path.c_str()) != 0) failure = errno;
  ::unlink(temp.c_str());
  if (failure != 0) return err(failure);
  return Unit{};
}

namespace {

// The bits a replaced file keeps: the given ones, else those of the regular file there.
std::optional<mode_t> kept_mode(const std::string& path, std::optional<mode_t> mode) {
  struct stat st {};
  if (!mode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return mode;
}

// The mode a replace's temporary is made with: private until its bits are set, so the
// content is never readable by more people than the file it replaces allows.
mode_t temp_mode(std::optional<mode_t> mode) { return mode ? 0600 : 0666; }

// Sets the bits, writes, flushes and renames the open temporary `fd` at `temp` over `path`;
// the temporary is gone again after a failure.
Result<Unit, int> finish_replace(int fd, const std::string& temp, const std::string& path,
                                 std::optional<mode_t> mode, std::string_view bytes,
                                 Flush flush = Flush::Yes) {
  int failure = 0;
  if (mode && ::fchmod(fd, *mode) != 0) failure = errno;
  if (failure == 0) {
    failure = finish_file(fd, bytes, flush);
  } else {
    ::close(fd);
  }
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return err(failure);
  }
  return Unit{};
}

}  // namespace

Result<Unit, int> replace_file(const std::string& path, std::string_view bytes,
                               std::optional<mode_t> mode, Flush flush) {
  mode = kept_mode(path, mode);
  std::string temp;
  const int fd = open_sibling(path, temp_mode(mode), temp);
  if (fd < 0) return err(errno);
  return finish_replace(fd, temp, path, mode, bytes, flush);
}

Result<Unit, int> replace_file_through(const std::string& path, const std::string& temp,
                                       std::string_view bytes) {
  const std::optional<mode_t> mode = kept_mode(path, std::nullopt);
  // Removing what stands there (a link too, never followed) makes the new one ours alone.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return err(errno);
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, temp_mode(mode));
  if (fd < 0) return err(errno);
  return finish_replace(fd, temp, path, mode, bytes);
}

Result<Unit, int> append_file(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return err(errno);
  struct stat st {};
  int failure = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENXIO;
  if (failure == 0) failure = write_all(fd, bytes);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return err(failure);
  return Unit{};
}

PathKind path_kind(const std::string& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return PathKind::Missing;
  }
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  return PathKind::Other;
}

Result<Unit, int> probe_writable(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  const std::string probe = folder + "/.qmr-write-probe-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter++);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno);
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return err(errno);
  return Unit{};
}

}  // namespace qmr::sys
