/*
 * Turns failed file calls into the system's message text and tells whether a path names an entry.
 */
#include "core/session/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/sys/files.h"

namespace qmr {

std::string error_text(int errnum) {
  return std::error_code(errnum, std::system_category()).message();
}

Result<Unit, std::string> make_real_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  // lstat does not follow a link, so a link to a folder shows up as a link and is refused below.
  // An error from create_directories matters only if lstat fails too, and is then preferred.
  if (::lstat(path.c_str(), &st) != 0) return err(error_text(ec ? ec.value() : errno));
  if (S_ISLNK(st.st_mode)) return err(std::string("it is a symbolic link, not a folder"));
  if (!S_ISDIR(st.st_mode)) return err(error_text(ENOTDIR));
  return Unit{};
}

Result<Unit, std::string> replace_file(const std::string& path, std::string_view content) {
  if (auto replaced = sys::replace_file(path, content); !replaced) {
    return err(error_text(replaced.error()));
  }
  return Unit{};
}

bool entry_exists(const std::string& path, bool follow) {
  return sys::path_kind(path, follow) != sys::PathKind::Missing;
}

}  // namespace qmr
