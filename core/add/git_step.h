#pragma once
// git's steps as `qmr add` reports them: a step that fails gives git's own words.
#include <string>

#include "core/result.h"
#include "core/sys/git.h"

namespace qmr::add {

using GitStep = Result<sys::GitRun, sys::GitError>;

// Whether git ran the step and it exited 0.
bool git_done(const GitStep& run);

// The reason a failed step gives: git's error output as it is, or, when git could not be
// started, the runner's words ("git: command not found" or the system's error).
std::string git_failure(const GitStep& run);

}  // namespace qmr::add
