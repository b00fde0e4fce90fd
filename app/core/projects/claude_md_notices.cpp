/*
 * Sorts what scan_claude_md and claude_md_shadows find about a repository into texts for the
 * person. claude_md_notices is called once per project with the same AboveMap: findings in or
 * above the projects folder gather there under their path, and the rest come back as the project's
 * own notices. claude_md_above_lines must run after those calls, since it makes one line per
 * gathered path and names the projects collected for it.
 */
#include "app/core/projects/claude_md_notices.h"

#include <sys/stat.h>

#include <variant>

#include "app/core/texts/i18n.h"
#include "core/claude_md_scan.h"

namespace qmr::app {

namespace fs = std::filesystem;

namespace {

bool has_agents_md(const fs::path& repo) {
  struct stat st {};
  return ::stat((repo / "AGENTS.md").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist, so callers always have something to compare.
fs::path canonical_or_given(const fs::path& dir) {
  std::error_code ec;
  fs::path c = fs::canonical(dir, ec);
  return ec ? dir : c;
}

// Whether `dir` is `inner` or one of the folders that hold it, part by part.
bool is_same_or_above(const fs::path& dir, const fs::path& inner) {
  // Comparing parts rather than text keeps "/home/a" from counting as above "/home/ab/projects":
  // "a" and "ab" differ. A dir with more parts than inner runs into inner.end() and is refused.
  auto d = dir.begin();
  auto i = inner.begin();
  for (; d != dir.end(); ++d, ++i) {
    if (i == inner.end() || *d != *i) return false;
  }
  return true;
}

std::string project_list(const std::vector<std::string>& names, bool german) {
  if (names.empty()) return app_text(german, "claude-md-no-project");
  if (names.size() == 1) return names.front();
  // One name stands alone, two give head "a" and last "b", three give head "a, b" and last "c";
  // from four on only the count is shown.
  if (names.size() >= 4) return app_text(german, "claude-md-projects", {{"count", std::to_string(names.size())}});
  std::string head;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) head += ", ";
    head += names[i];
  }
  return app_text(german, "claude-md-and", {{"head", head}, {"last", names.back()}});
}

}  // namespace

std::optional<std::string> unlinked_claude_md(const fs::path& repo) {
  if (!has_agents_md(repo)) return std::nullopt;
  ClaudeMdScan scan = scan_claude_md(repo);
  if (const auto* missing = std::get_if<ClaudeMdMissing>(&scan)) return missing->path;
  return std::nullopt;
}

std::vector<std::string> claude_md_notices(bool german, const fs::path& projects_dir, AboveMap& above, const fs::path& repo,
                                           const std::string& name) {
  std::vector<std::string> notices;
  if (!has_agents_md(repo)) return notices;
  const fs::path projects = canonical_or_given(projects_dir);
  for (const ClaudeMdShadow& finding : claude_md_shadows(repo)) {
    const fs::path path(finding.path);
    // Only an absolute path can be placed against the projects folder. With projects at
    // /home/a/projects, /home/a/CLAUDE.md goes to the shared map, but a file inside a repository
    // has a longer parent path and stays with this project.
    if (!finding.path.empty() && finding.path.front() == '/' && path.has_parent_path() &&
        is_same_or_above(path.parent_path(), projects)) {
      above[finding.path].push_back(name);
    } else {
      notices.push_back(setup_code_text(german, finding.code, finding.params, finding.sentence));
    }
  }
  return notices;
}

std::vector<std::string> claude_md_above_lines(bool german, const fs::path& projects_dir, const AboveMap& above) {
  const fs::path projects = canonical_or_given(projects_dir);
  std::vector<std::string> lines;
  for (const auto& [path, names] : above) {
    const bool in_projects = fs::path(path).parent_path() == projects;
    lines.push_back(app_text(german, in_projects ? "claude-md-in-projects" : "claude-md-above",
                             {{"path", path}, {"projects", project_list(names, german)}}));
  }
  return lines;
}

}  // namespace qmr::app
