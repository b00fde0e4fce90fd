#pragma once
// The files port: every read of a small file and every write of a whole file goes through
// here, so that none is left half-written, none follows a link planted at its name, and
// none blocks on a FIFO put in place of a file (the guard reads on every tool call).
#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qmr::sys {

// Small files (AGENTS.md, .agents/ROLE, .git pointers, the supervisor's memory and lock)
// are read without ever blocking: only regular files are read.

// Why a file could not be read: the errno of the step that failed, or 0 when the path
// names something that is not a regular file (a FIFO, a folder, a device).
struct FileReadError {
  int errnum = 0;
};

// The bytes of a regular file of at most `limit` bytes (longer files are cut there), or
// why it could not be read (without `follow_links`, a symbolic link fails with ELOOP).
Result<std::string, FileReadError> read_regular_file(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
    bool follow_links = true);

// As `read_regular_file`, for callers to whom every failure means "nothing there".
std::optional<std::string> read_small_file(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
    bool follow_links = true);

// The limits of small files whose content a repository or a person controls: a marker
// (ROLE, TOOL, an id, a `.git` pointer) holds a line; a text (settings, AGENTS.md, a role's
// text, an exclude file) a page or a few thousand lines.
inline constexpr std::size_t kMarkerFileLimit = 4096;
inline constexpr std::size_t kTextFileLimit = std::size_t{1} << 20;

// The reader of every small file that a repository or a person controls: a regular file
// of at most `limit` bytes, read without blocking. A longer file fails with EFBIG rather
// than being cut, so that a file read to be rewritten never loses its end, and a
// never-ending file (under /proc) costs `limit` bytes at most. With `within`, a folder
// that `path` lies inside (a project), links are followed only while they stay inside it
// (EXDEV for one that leads out); without, the person's own links are followed.
Result<std::string, FileReadError> read_bounded_file(const std::string& path, std::size_t limit,
                                                     std::string_view within = {});

// As `read_bounded_file`, for callers to whom every failure means "nothing there".
std::optional<std::string> read_bounded(const std::string& path, std::size_t limit,
                                        std::string_view within = {});

// Writes every byte to `fd`, going on after interruptions. 0, or the errno of the failure
// (EIO when the system takes no byte, which would otherwise never end).
int write_all(int fd, std::string_view bytes);

enum class Flush { No, Yes };

// Creates `path` with the bytes, never over anything already there and never through a
// link at its name (EEXIST then). `mode` is taken before the umask. A file that could not
// be written whole is removed again. The error is the errno of the step that failed.
Result<Unit, int> write_new_file(const std::string& path, std::string_view bytes,
                                 mode_t mode = 0666, Flush flush = Flush::Yes);

// Creates `path` with the bytes as `write_new_file` does, but whole at once: they are
// written to a temporary sibling that is then linked at the name, so a reader sees no
// file or all of it (for files that racing writers or readers look at while they appear).
Result<Unit, int> place_new_file(const std::string& path, std::string_view bytes,
                                 mode_t mode = 0666);

// Replaces the content of `path` whole: a new temporary sibling is written, flushed and
// renamed over it, so a reader sees the old or the new content and a link at the path is
// replaced, never followed. A regular file's permission bits are kept and a new file gets
// 0666 less the umask, unless `mode` says the bits the file gets (exactly, not less the
// umask). Without the flush (a cache whose readers check what they read) a crash may
// lose the new content. The error is the errno of the step that failed.
Result<Unit, int> replace_file(const std::string& path, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt, Flush flush = Flush::Yes);

// As `replace_file`, but through the one temporary sibling `temp`, a name known outside
// (a crashed save leaves it behind, a person can see it): whatever a crash left there is
// removed first; a folder there fails the replace (EISDIR). Two writers through the same
// `temp` must take turns.
Result<Unit, int> replace_file_through(const std::string& path, const std::string& temp,
                                       std::string_view bytes);

// Appends the bytes in one write, so that lines of racing writers never interleave; the
// file is made with `mode` (less the umask) when missing. Only a regular file is written
// to: never through a link at its name (ELOOP), and a FIFO or device fails (ENXIO) rather
// than blocking.
Result<Unit, int> append_file(const std::string& path, std::string_view bytes,
                              mode_t mode = 0666);

enum class PathKind { Missing, File, Folder, Link, Other };

// What stands at `path`: with `follow_links`, what a link points at (Missing for a broken
// link). Missing too when the path cannot be looked at.
PathKind path_kind(const std::string& path, bool follow_links = false);

// What most callers ask of a path, links followed.
inline bool exists(const std::string& path) {
  return path_kind(path, true) != PathKind::Missing;
}
inline bool is_folder(const std::string& path) {
  return path_kind(path, true) == PathKind::Folder;
}
inline bool is_file(const std::string& path) { return path_kind(path, true) == PathKind::File; }

// Whether a file can be made in `folder`: makes a file of a name of its own there (never
// through a link) and removes it. 0, or the errno of the step that failed.
Result<Unit, int> probe_writable(const std::string& folder);

}  // namespace qmr::sys
