#pragma once
// Puts the "@AGENTS.md" import line first in a project's CLAUDE.md and commits that one
// file when git tracks it unchanged; the app does this itself, without the tool.
#include <string>

#include "app/core/dispatch/call.h"
#include "core/sys/git_at.h"
#include "core/sys/runner.h"

namespace qmr::app {

// The sentence for the person (in German when `german`): success first, else the failure.
// Every git run in the folder carries the project's saved identity, taken from `identity`.
Result<std::string, std::string> import_line_worker(bool german, const sys::GitAt& gits, const std::string& folder,
                                                    const EnvChanges& identity);

Answer add_agents_md_line(Call& ctx, const Args& args);

}  // namespace qmr::app
