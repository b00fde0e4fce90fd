#pragma once
// Does Claude Code read a project's AGENTS.md? It reads CLAUDE.md and .claude/CLAUDE.md,
// and follows an import line ("@AGENTS.md", or "@../AGENTS.md" from .claude/) in them.
// Everything here only reads the file system; adding the line lives in claude_md_import.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace qmr {

// The two files that can carry the import line, looked at in this order.
struct ClaudeMdFile {
  std::string_view path;  // relative to the repository
  std::string_view line;  // the import line it needs
};
inline constexpr ClaudeMdFile kClaudeMdFiles[] = {
    {"CLAUDE.md", "@AGENTS.md"},
    {".claude/CLAUDE.md", "@../AGENTS.md"},
};

// One of the files holds its import line, or is AGENTS.md itself.
struct ClaudeMdReads {};
// Neither file can be read.
struct ClaudeMdAbsent {};
// The first readable file lacks its line and is reached without a symbolic link.
struct ClaudeMdMissing {
  std::string path;
  std::string line;
  std::string fingerprint;
};
// The first readable file lacks its line and lies behind a symbolic link: the file itself
// (`link` equals `path`) or a folder on its path.
struct ClaudeMdThroughLink {
  std::string path;
  std::string link;
  std::string line;
};
using ClaudeMdScan =
    std::variant<ClaudeMdReads, ClaudeMdAbsent, ClaudeMdMissing, ClaudeMdThroughLink>;

// Something besides the two files that keeps Claude Code from reading AGENTS.md.
struct ClaudeMdShadow {
  std::string path;      // relative inside the repository, or absolute above it
  std::string sentence;  // for a person
  std::string code;      // "shadow-local", "shadow-above", "shadow-link", "shadow-through-link"
  std::map<std::string, std::string> params;
};

// What `qmr doctor` says about it.
struct ClaudeMdFinding {
  std::string sentence;
  std::string hint;
  bool human = false;  // only a person can fix it
};

ClaudeMdScan scan_claude_md(const std::filesystem::path& repo);

// Whether the text imports `line` (outside fenced and inline code, as a whole word).
bool has_import_line(std::string_view text, std::string_view line);

// FNV-1a, 64 bits, over the bytes as stored: 16 lowercase hexadecimal digits.
std::string claude_md_fingerprint(std::string_view bytes);

// The first prefix of `rel` (at a "/", then the whole) that is a symbolic link under root.
std::optional<std::string> first_link_on_path(const std::filesystem::path& root,
                                              std::string_view rel);
// `prefix` when root/prefix is a symbolic link itself (not followed); none otherwise.
std::optional<std::string> is_symlink_at(const std::filesystem::path& root,
                                         std::string_view prefix);

std::vector<ClaudeMdShadow> claude_md_shadows(const std::filesystem::path& repo);

// The nearest folder, from `dir` upwards, holding an entry ".git" (folder or file).
std::optional<std::filesystem::path> find_repository_root(const std::filesystem::path& dir);

std::vector<ClaudeMdFinding> claude_md_findings(const std::filesystem::path& dir);

// Reads a whole regular file (links followed). Anything else — a folder, a device, a pipe
// that would block — is an error, given as errno.
struct ReadFileError {
  int errnum = 0;
};
Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& file);

}  // namespace qmr
