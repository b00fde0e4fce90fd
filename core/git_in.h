#pragma once
// git pointed at a given folder: "git -C <folder> <arguments…>", never a working folder of
// its own, and never the repository that GIT_DIR and its kin would name instead.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

// "-C", the folder as text (bytes that are not UTF-8 replaced), then the arguments.
Args git_args_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Removes the variables that would make git act on another repository than the folder
// given with -C.
EnvChanges git_locating_unset();

// The runner and the environment changes every git run of a command gets.
struct RunnerCtx {
  const Runner& runner;
  EnvChanges env;
};

// Runs git with git_args_in(folder, args) and ctx's environment. Answers the output whatever
// the exit status, or — when git cannot be started — "git: command not found" or the
// system's error text.
Result<Output, std::string> run_git_in(const RunnerCtx& ctx, const std::filesystem::path& folder,
                                       const std::vector<std::string>& args);

// Whether the repository has a remote "origin" with a non-blank URL.
bool origin_url(const RunnerCtx& ctx, const std::filesystem::path& folder);

}  // namespace qmr
