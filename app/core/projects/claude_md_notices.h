#pragma once
// Whether Claude Code reads a project's AGENTS.md, as notices for the snapshot: the
// CLAUDE.md that lacks the import line (the app offers to add it), and the files the
// person must change. Files above the projects folder concern every project alike and are
// collected once for all of them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qmr::app {

// A file above the projects folder → the projects whose AGENTS.md it hides, in the order
// they were visited; ordered by the path's bytes.
using AboveMap = std::map<std::string, std::vector<std::string>>;

// "CLAUDE.md" or ".claude/CLAUDE.md" when the project has an AGENTS.md and that file
// lacks the import line (and is reached without a link); nothing otherwise.
std::optional<std::string> unlinked_claude_md(const std::filesystem::path& repo);

// The project's own notices, in German when `german`; files above the projects folder go to
// `above` instead. Empty for a project without an AGENTS.md.
std::vector<std::string> claude_md_notices(bool german, const std::filesystem::path& projects_dir, AboveMap& above,
                                           const std::filesystem::path& repo, const std::string& name);

// One line per file of `above`, in German when `german`: whether it lies in the projects folder
// itself or further up, and which projects it concerns.
std::vector<std::string> claude_md_above_lines(bool german, const std::filesystem::path& projects_dir, const AboveMap& above);

}  // namespace qmr::app
