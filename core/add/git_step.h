#pragma once
// git as `qmr add` runs it: bound to one folder, and without the variables that would
// point git at another repository than that folder.
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr::add {

struct GitRun {
  std::string out;  // standard output, as bytes
  std::string err;  // the whole of standard error, line breaks included
  int code = 0;
};

// The run, whatever its exit status, or the runner's message when git cannot be started
// ("git: command not found" or the system's error).
Result<GitRun, std::string> run_git(const sys::Git& git, const Args& args);

// The reason a failed step gives: git's error output as it is, or the start error.
std::string git_failure(const Result<GitRun, std::string>& run);

// Standard output without the carriage returns and line feeds at its end; none when git
// could not be started, exited with another status than 0, or printed nothing else.
std::optional<std::string> git_line(const sys::Git& git, const Args& args);

}  // namespace qmr::add
