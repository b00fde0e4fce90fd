#include "core/task/examine.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/guard/guard_paths.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::string_view kSuffix = ".examine";

std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string_view last_component(std::string_view p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view parent_of(std::string_view p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? p.substr(0, 1) : p.substr(0, slash);
}

}  // namespace

std::optional<std::string> examine_checkout_owner(std::string_view path) {
  path = strip_trailing_slashes(path);
  std::string_view name = last_component(path);
  if (name.size() < kSuffix.size() || !name.ends_with(kSuffix) || !text::is_valid_utf8(name)) {
    return std::nullopt;
  }
  std::string_view parent = parent_of(path);
  if (last_component(parent) != ".worktrees") return std::nullopt;
  std::string owner(parent);
  owner += '/';
  owner += name.substr(0, name.size() - kSuffix.size());
  struct stat st {};
  if (::stat((owner + "/.agents/ROLE").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return owner;
}

std::string examine_dir(std::string_view project, std::string_view member) {
  std::string path(project);
  path += "/.worktrees/";
  path += member;
  path += kSuffix;
  if (!path.starts_with('/')) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) path = guard::join_path(buffer, path);
  }
  return guard::normalize_path(path);
}

}  // namespace qmr
