/*
 * Creates a file that must not exist yet, writes and flushes it, and on failure removes it and
 * returns the first errno.
 */
#include "core/init/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qmr {

Result<Unit, int> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno);
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write leaves failure at 0, so the same remaining bytes are tried again.
      if (errno != EINTR) failure = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(file.c_str());
    return err(failure);
  }
  return Unit{};
}

}  // namespace qmr
