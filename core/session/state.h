#pragma once
// .agents/state.md: a member's situation as qmr itself finds it in git and on GitHub —
// not as the member reports it — for the successor that a restart starts.
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

// The whole file text for the worktree `repo` is bound to; GitHub is asked through the
// runner. Every question that fails reads "could not ask".
std::string state_file_text(const Runner& runner, const sys::Git& repo, std::string_view role);

// Writes state_file_text to <worktree>/.agents/state.md; the system's error text when the
// file cannot be written.
Result<Unit, std::string> write_state_file(const Runner& runner, const sys::Git& worktree,
                                           std::string_view role);

}  // namespace qmr
