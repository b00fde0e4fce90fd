#pragma once
// File writing for a member's folders. A worktree holds whatever its branch holds, links
// included, so nothing here follows a link where one could send a write elsewhere: a
// folder that must hold the member's files must be a real folder, and a file is replaced
// by renaming a new private sibling over it.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qmr {

// The system's text for an error number.
std::string error_text(int errnum);

// Creates the folder with its missing parents; the folder itself must then be a real
// folder, not a link to one. The system's error text on failure.
Result<Unit, std::string> make_real_dir(const std::string& path);

// sys::replace_file with the system's error text on failure.
Result<Unit, std::string> replace_file(const std::string& path, std::string_view content);

// Whether the path names an entry of any kind; `follow` decides whether a link counts
// by itself or by what it points at.
bool entry_exists(const std::string& path, bool follow);

}  // namespace qmr
