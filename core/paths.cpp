#include "core/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::string_view kExamineSuffix = ".examine";

std::optional<std::string> real_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char buffer[PATH_MAX];
  // The kernel resolves the whole path in one lookup and names what it opened: realpath
  // asks for every component of every path on its own, which the guard paid on each call.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char link[32] = "/proc/self/fd/";
  std::to_chars(link + 14, link + sizeof link - 1, fd);
  const ssize_t n = ::readlink(link, buffer, sizeof buffer);
  ::close(fd);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && buffer[0] == '/') {
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  // No /proc (or a name it cannot give): the component-wise way.
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

std::string join_components(bool absolute, const std::vector<std::string_view>& parts,
                            std::size_t count) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> lexical_components(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view part : split_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return kept;
}

std::string join_path(std::string_view dir, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string out(dir);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += path;
  return out;
}

std::string normalize_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  const std::vector<std::string_view> kept = lexical_components(path);
  const std::string lexical = join_components(absolute, kept, kept.size());
  // ends[k]: where the leading part of k components ends in `lexical`.
  std::vector<std::size_t> ends(kept.size() + 1, absolute ? 1 : 0);
  for (std::size_t k = 1; k <= kept.size(); ++k) {
    ends[k] = ends[k - 1] + kept[k - 1].size() + ((k > 1) ? 1 : 0);
  }
  auto resolve = [&](std::size_t count) -> std::optional<std::string> {
    if (count == 0 && !absolute) return std::nullopt;
    if (ends[count] >= PATH_MAX) return std::nullopt;  // too long to exist
    return real_path(lexical.substr(0, ends[count]));
  };
  // The parents of a path that exists exist too, so the longest leading part that
  // resolves can be found by halving.
  std::optional<std::string> best;
  std::size_t best_count = 0;
  if (auto whole = resolve(kept.size())) {
    best = std::move(whole);
    best_count = kept.size();
  } else if (auto parent = kept.empty() ? std::nullopt : resolve(kept.size() - 1)) {
    // Most often only the last part is missing (a file about to be written).
    best = std::move(parent);
    best_count = kept.size() - 1;
  } else {
    // candidates in [lo, hi)
    std::size_t lo = absolute ? 0 : 1, hi = kept.empty() ? 0 : kept.size() - 1;
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (auto r = resolve(mid)) {
        best = std::move(r);
        best_count = mid;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  if (!best) return lexical;
  std::string out = std::move(*best);
  if (best_count < kept.size()) {
    if (!out.ends_with('/')) out += '/';
    out.append(lexical, ends[best_count] + (best_count > 0 ? 1 : 0), std::string::npos);
  }
  return out;
}

bool same_real_path(const std::string& a, const std::string& b) {
  // Two paths that exist and are two different files cannot resolve to one path, and two
  // lookups cost less than resolving both.
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
      (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)) {
    return false;
  }
  return normalize_path(a) == normalize_path(b);
}

bool path_within(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  if (path.size() == base.size()) return true;
  return base.ends_with('/') || path[base.size()] == '/';
}

std::string_view last_component(std::string_view p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string parent_of(std::string_view p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(slash == 0 ? p.substr(0, 1) : p.substr(0, slash));
}

std::optional<std::string> examine_checkout_owner(std::string_view path) {
  path = strip_trailing_slashes(path);
  std::string_view name = last_component(path);
  if (name.size() < kExamineSuffix.size() || !name.ends_with(kExamineSuffix) || !text::is_valid_utf8(name)) {
    return std::nullopt;
  }
  const std::string parent = parent_of(path);
  if (last_component(parent) != ".worktrees") return std::nullopt;
  std::string owner(parent);
  owner += '/';
  owner += name.substr(0, name.size() - kExamineSuffix.size());
  if (!sys::is_file(owner + "/.agents/ROLE")) return std::nullopt;
  return owner;
}

std::string examine_dir(std::string_view project, std::string_view member) {
  std::string path(project);
  path += "/.worktrees/";
  path += member;
  path += kExamineSuffix;
  if (!path.starts_with('/')) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) path = join_path(buffer, path);
  }
  return normalize_path(path);
}

}  // namespace qmr
