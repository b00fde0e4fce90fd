#include "core/session/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qmr {

namespace {

std::atomic<unsigned> sibling_counter{0};

Result<Unit, std::string> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

}  // namespace

std::string error_text(int errnum) {
  return std::error_code(errnum, std::system_category()).message();
}

Result<Unit, std::string> make_real_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err(error_text(ec ? ec.value() : errno));
  if (S_ISLNK(st.st_mode)) return err(std::string("it is a symbolic link, not a folder"));
  if (!S_ISDIR(st.st_mode)) return err(error_text(ENOTDIR));
  return Unit{};
}

Result<Unit, std::string> replace_file(const std::string& path, std::string_view content) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  std::string name = target.filename().string();
  int fd = -1;
  std::string temp;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "/." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(sibling_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return err(error_text(errno));
  }
  auto written = write_all(fd, content);
  if (written && ::fsync(fd) != 0) written = err(error_text(errno));
  if (::close(fd) != 0 && written) written = err(error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

bool entry_exists(const std::string& path, bool follow) {
  struct stat st {};
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qmr
