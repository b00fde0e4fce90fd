#pragma once
// Adds the import line at the top of the CLAUDE.md that lacks it and, when asked and safe,
// commits that one change. Never writes a file that changed since it was shown, never
// writes through a symbolic link, and takes the line out again when the commit fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys/git.h"

namespace qmr {

inline constexpr std::string_view kImportCommitMessage = "Import AGENTS.md from CLAUDE.md (qmr)";

// What became of the commit.
enum class ImportCommit { Committed, NotAsked, HadChanges, Untracked, StatusUnknown };

// Whether git tracks a file and it has no uncommitted changes.
enum class FileStanding { Clean, HadChanges, Untracked, StatusUnknown };

struct ImportLineAdded {
  std::string path;  // "CLAUDE.md" or ".claude/CLAUDE.md"
  std::string line;
  ImportCommit commit = ImportCommit::NotAsked;
};

struct ImportLineError {
  enum class Kind { NothingToAdd, ChangedSinceShown, IsLink, ReachedThroughLink, NotWritten, NotCommitted };
  Kind kind = Kind::NothingToAdd;
  std::string path;
  std::string line;
  std::string link;
  std::string reason;

  // The sentence, without "qmr: ".
  std::string text() const;
};

// `fingerprint`: the one a person was shown (compared without regard to letter case).
Result<ImportLineAdded, ImportLineError> add_import_line(const sys::Git& repo,
                                                         const std::optional<std::string>& fingerprint,
                                                         bool commit);

// The line first (after a byte order mark), ended like the file's lines ("\r\n" when the
// file holds one anywhere), then the content unchanged.
std::string prepend_import_line(std::string_view bytes, std::string_view line);

FileStanding file_tracked_and_clean(const sys::Git& repo, const std::string& rel);

// Commits only `rel`, whatever else is staged. The failure is git's reason.
Result<Unit, std::string> commit_path(const sys::Git& repo, const std::string& rel,
                                      std::string_view message);

// True only when the read succeeded and gave exactly `expected`.
template <class E>
bool read_equals(const Result<std::string, E>& read, std::string_view expected) {
  return read.ok() && read.value() == expected;
}

// Replaces a file's content without following a link at its place: the bytes go to a new
// sibling (created exclusively, never through a link), are flushed, and the sibling is
// renamed over the file, keeping the file's mode. The error is errno.
Result<Unit, int> replace_file_content(const std::filesystem::path& file, std::string_view bytes);

}  // namespace qmr
