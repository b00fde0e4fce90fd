#pragma once
// What every command is handed: the doors to the outside world, made once at the start
// of the process, and the environment as it was then. Nothing below a command reaches
// for them on its own, so a test can hand a command other ones.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sys/git.h"
#include "core/sys/git_at.h"
#include "core/sys/runner.h"

namespace qmr {

// The variables of the environment, read into a value.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {}
  // This process's variables now.
  static Environment of_process();

  // A variable that is set and valid UTF-8 (as env_var reads one).
  std::optional<std::string> get(std::string_view name) const;
  // A variable that is set, its bytes as they are (paths need not be UTF-8).
  std::optional<std::string> bytes(std::string_view name) const;
  // The same, for helpers that take a reader.
  EnvReader reader() const;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

struct Context {
  const Runner& runner;  // every child process
  const Environment& env;

  // The git port of a folder, run through `runner`; `changes` alter every run's
  // environment (sys::locating_unset() keeps GIT_DIR and its kin from moving it elsewhere).
  sys::RunnerGit git(std::string folder, EnvChanges changes = {}) const {
    return sys::RunnerGit(runner, std::move(folder), std::move(changes));
  }
  // The same for helpers that ask it of several folders.
  sys::RunnerGitAt gits() const { return sys::RunnerGitAt(runner); }
};

}  // namespace qmr
