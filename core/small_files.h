#pragma once
// Reading small files (AGENTS.md, .agents/ROLE, .git pointers, the tips memory) without
// ever blocking: only regular files are read, so a FIFO put in place of one cannot stall
// the guard on every tool call, a scan or a task command.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace qmr {

// The bytes of a regular file of at most `limit` bytes (longer files are cut there);
// none when it is missing, not a regular file or unreadable (or, without
// `follow_links`, a symbolic link).
std::optional<std::string> read_small_file(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
    bool follow_links = true);

}  // namespace qmr
