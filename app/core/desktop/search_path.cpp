/*
 * Builds a PATH from an ordered list of candidate folders and installs it in the process.
 * apply_search_path collects the executable, HOME and PATH from the system; rebuild_search_path
 * works from those values and the disk without touching the environment, so it can be called with
 * made-up input. Children started after setenv inherit the result.
 */
#include "app/core/desktop/search_path.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace qmr::app {

namespace fs = std::filesystem;

namespace {

// Component by component: doubled and trailing slashes do not make a path different.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  bool abs_a = !a.empty() && a.front() == '/';
  bool abs_b = !b.empty() && b.front() == '/';
  // components drops the slashes, so without comparing the leading one "bin" and "/bin" would
  // count as equal.
  return abs_a == abs_b && components(a) == components(b);
}

}  // namespace

std::string rebuild_search_path(const SearchPathInput& in) {
  std::vector<std::string> candidates;
  if (in.exe_path) {
    std::error_code ec;
    fs::path parent = fs::path(*in.exe_path).parent_path();
    if (!parent.empty()) {
      fs::path helpers = parent / "../Helpers";
      if (fs::is_directory(helpers, ec)) {
        // Resolves the "..", so /x/App/MacOS/app gives /x/App/Helpers.
        fs::path canonical = fs::canonical(helpers, ec);
        if (!ec) candidates.push_back(canonical.string());
      }
    }
  }
  if (in.home) candidates.push_back((fs::path(*in.home) / ".local/bin").string());
  candidates.emplace_back("/opt/homebrew/bin");
  candidates.emplace_back("/usr/local/bin");
  const std::string inherited = in.path.value_or("");
  if (!inherited.empty()) {
    size_t i = 0;
    while (true) {
      size_t j = inherited.find(':', i);
      // An empty piece, as in "/a::/b", stays an entry and is joined back as one.
      candidates.push_back(inherited.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }

  std::vector<std::string> kept;
  for (auto& c : candidates) {
    // Inherited pieces are already split at colons, so the helpers or the home folder must have
    // brought this one. Without a PATH the answer is empty.
    if (c.find(':') != std::string::npos) return inherited;
    bool seen = false;
    for (const auto& k : kept) {
      if (same_path(k, c)) {
        seen = true;
        break;
      }
    }
    if (!seen) kept.push_back(std::move(c));
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += ':';
    out += kept[i];
  }
  return out;
}

void apply_search_path() {
  SearchPathInput in;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) in.exe_path = exe.string();
  if (const char* home = std::getenv("HOME")) in.home = home;
  if (const char* path = std::getenv("PATH")) in.path = path;
  setenv("PATH", rebuild_search_path(in).c_str(), 1);
}

}  // namespace qmr::app
