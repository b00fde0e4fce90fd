#include "core/sys/git_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::sys {

namespace {

// A file's first line, without its line feed; none when it cannot be read.
std::optional<std::string> first_line_of(const std::string& path) {
  auto bytes = read_small_file(path, kMarkerFileLimit);
  if (!bytes) return std::nullopt;
  std::string line = bytes->substr(0, bytes->find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A path a git file names, taken as git takes it: relative ones from the file's folder.
std::string path_from(const std::string& folder, std::string_view named) {
  if (!named.empty() && named.front() == '/') return std::string(named);
  return folder + "/" + std::string(named);
}

// As git reads a boolean variable of the environment: only these mean yes for certain.
bool surely_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = text::ascii_lower(text::trim(*value));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

// Git opens a repository only when its folders are the user's own (or a safe.directory
// setting says otherwise, which only git reads).
bool owned_here(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The repository's format is one git opens as it is: version 0 or 1, no extension.
bool plain_format(std::string_view low) {
  if (low.find("extensions") != std::string_view::npos) return false;
  constexpr std::string_view kKey = "repositoryformatversion";
  for (std::size_t at = low.find(kKey); at != std::string_view::npos; at = low.find(kKey, at + 1)) {
    std::string_view rest = low.substr(at + kKey.size());
    rest = rest.substr(0, rest.find('\n'));
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t' && rest.front() != '=')) return false;
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view value = text::trim(rest.substr(eq + 1));
    if (value != "0" && value != "1") return false;
  }
  return true;
}

// One configuration file: clean when it is missing, or readable and free of the word and
// of anything that could bring in text unseen.
bool clean_file(const std::string& path, std::string_view word, bool repository) {
  switch (path_kind(path, true)) {
    case PathKind::Missing: return true;
    case PathKind::File: break;
    default: return false;
  }
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  auto bytes = read_small_file(path, kLimit + 1);
  if (!bytes || bytes->size() > kLimit) return false;
  const std::string low = text::ascii_lower(*bytes);
  for (std::string_view doubt : {word, std::string_view("include"), std::string_view("\\"),
                                 std::string_view("worktreeconfig")})
    if (low.find(doubt) != std::string::npos) return false;
  return !repository || plain_format(low);
}

}  // namespace

std::optional<GitDirs> git_dirs_of(const std::string& folder) {
  const std::string dot_git = folder + "/.git";
  GitDirs dirs;
  switch (path_kind(dot_git, true)) {
    case PathKind::Folder: dirs.git_dir = dot_git; break;
    case PathKind::File: {
      auto line = first_line_of(dot_git);
      if (!line || !line->starts_with("gitdir: ")) return std::nullopt;
      dirs.git_dir = path_from(folder, std::string_view(*line).substr(8));
      break;
    }
    default: return std::nullopt;
  }
  dirs.common_dir = dirs.git_dir;
  if (auto common = first_line_of(dirs.git_dir + "/commondir")) dirs.common_dir = path_from(dirs.git_dir, *common);
  return dirs;
}

namespace {

// The folders of the repository at `folder` where git would surely open it from there as
// they are: none of its variables point elsewhere, it looks like a repository to git, and
// it is this user's own.
std::optional<GitDirs> plain_repository(const std::string& folder, const EnvLookup& env) {
  // Each of these names a repository or a configuration git would take instead of, or
  // beside, the files looked at here.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_CONFIG", "GIT_CONFIG_GLOBAL",
                           "GIT_CONFIG_SYSTEM", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
    if (env(name)) return std::nullopt;
  if (::geteuid() == 0 && env("SUDO_UID")) return std::nullopt;
  auto dirs = git_dirs_of(folder);
  if (!dirs) return std::nullopt;
  // What git checks before it takes a folder for a repository; where it would not, it
  // would look further up instead.
  if (!is_file(dirs->git_dir + "/HEAD") || !is_folder(dirs->common_dir + "/objects") ||
      !is_folder(dirs->common_dir + "/refs"))
    return std::nullopt;
  for (const std::string& path : {folder, folder + "/.git", dirs->git_dir, dirs->common_dir})
    if (!owned_here(path)) return std::nullopt;
  return dirs;
}

}  // namespace

bool config_never_mentions(const std::string& folder, std::string_view word, const EnvLookup& env) {
  auto dirs = plain_repository(folder, env);
  if (!dirs) return false;
  const std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) return false;
  const std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  std::vector<std::string> files = {
      (xdg && !xdg->empty() ? *xdg : *home + "/.config") + "/git/config",
      *home + "/.gitconfig",
  };
  if (!surely_true(env("GIT_CONFIG_NOSYSTEM"))) files.push_back("/etc/gitconfig");
  for (const std::string& path : files)
    if (!clean_file(path, word, false)) return false;
  return clean_file(dirs->common_dir + "/config", word, true);
}

std::optional<CheckoutDirs> checkout_dirs_from_files(const std::string& folder, const EnvLookup& env) {
  // A work tree kept elsewhere (core.worktree, a submodule's) or a bare repository is
  // git's to tell; so is a `.git` that is a link.
  if (path_kind(folder + "/.git", false) == PathKind::Link) return std::nullopt;
  auto dirs = plain_repository(folder, env);
  if (!dirs) return std::nullopt;
  auto config = read_small_file(dirs->common_dir + "/config", std::size_t{1} << 20);
  if (!config) return std::nullopt;
  const std::string low = text::ascii_lower(*config);
  if (low.find("worktree") != std::string::npos || low.find('\\') != std::string::npos ||
      low.find("include") != std::string::npos || !plain_format(low))
    return std::nullopt;
  for (std::size_t at = low.find("bare"); at != std::string::npos; at = low.find("bare", at + 1)) {
    const std::size_t start = low.rfind('\n', at) + 1;  // npos + 1 is the text's start
    const std::size_t end = low.find('\n', at);
    if (text::trim(std::string_view(low).substr(start, end - start)) != "bare = false") return std::nullopt;
  }
  std::error_code top_error, dir_error;
  const std::filesystem::path top = std::filesystem::canonical(folder, top_error);
  const std::filesystem::path git_dir = std::filesystem::canonical(dirs->git_dir, dir_error);
  if (top_error || dir_error) return std::nullopt;
  // A line feed in a name is kept for git's own answer, which cannot carry it.
  if (top.native().find('\n') != std::string::npos || git_dir.native().find('\n') != std::string::npos)
    return std::nullopt;
  return CheckoutDirs{top.string(), git_dir.string()};
}

}  // namespace qmr::sys
