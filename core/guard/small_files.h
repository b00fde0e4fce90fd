#pragma once
// Reading the small files of a worktree without ever blocking: only regular files are
// read (a FIFO put in place of one must not stall every tool call of a member).
#include <cstddef>
#include <optional>
#include <string>

namespace qmr::guard {

// The bytes of a regular file of at most `limit` bytes (longer files are cut there);
// none when it is missing, not a regular file or unreadable (or, without
// `follow_links`, a symbolic link).
std::optional<std::string> read_regular_file(const std::string& path,
                                             std::size_t limit = 1 << 20,
                                             bool follow_links = true);

}  // namespace qmr::guard
