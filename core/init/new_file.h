#pragma once
// A file that `qmr init` adds to a repository (AGENTS.md, a folder's own AGENTS.md) is
// created new: never over an existing file, and never through a link standing at its name.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qmr {

// Creates `file` with the bytes (mode 0644, flushed to disk). The error is errno: EEXIST
// when anything, a link included, is already there. A file that could not be written
// whole is removed again.
Result<Unit, int> write_new_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace qmr
