/*
 * Reads a regular file up to a limit with POSIX calls; read_small_file wraps this and drops the
 * reason for a failure.
 */
#include "core/small_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qmr {

Result<std::string, FileReadError> read_regular_file(const std::string& path, std::size_t limit,
                                                     bool follow_links) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. The type is checked
  // afterwards on the open descriptor, so the file checked is the one read.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return err(FileReadError{errno});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    return err(FileReadError{e});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Zero means the file opened but is not a regular one.
    return err(FileReadError{0});
  }
  std::string data;
  // The size is only a hint for the reservation; the loop reads until end of file or the limit.
  if (st.st_size > 0) data.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  char buffer[16384];
  while (data.size() < limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(FileReadError{e});
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The last read can overshoot: with a limit of 20000, two full reads give 32768 bytes. A longer
  // file is cut, not refused.
  if (data.size() > limit) data.resize(limit);
  return data;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit,
                                           bool follow_links) {
  auto data = read_regular_file(path, limit, follow_links);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace qmr
