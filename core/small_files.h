#pragma once
// Reading small files (AGENTS.md, .agents/ROLE, .git pointers, the tips memory, the
// supervisor's memory and lock) without ever blocking: only regular files are read, so a
// FIFO put in place of one cannot stall the guard on every tool call, a scan, a task
// command or the supervisor.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "core/result.h"

namespace qmr {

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

}  // namespace qmr
