#pragma once
// The git port of any folder, handed to helpers that visit several folders (every member's
// work tree, every project of the app's snapshot) instead of a runner: they ask it for the
// port of each folder and never bind real git themselves, so a test can hand the in-memory
// one.
#include <memory>
#include <string>
#include <utility>

#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr::sys {

class GitAt {
 public:
  virtual ~GitAt() = default;
  // The port of `folder`; `changes` alter the environment of every git run through it
  // (locating_unset() keeps GIT_DIR and its kin from moving it elsewhere).
  std::shared_ptr<const Git> at(std::string folder, EnvChanges changes = {}) const {
    return port(std::move(folder), std::move(changes));
  }

 private:
  virtual std::shared_ptr<const Git> port(std::string folder, EnvChanges changes) const = 0;
};

// Real git, run through the runner.
class RunnerGitAt final : public GitAt {
 public:
  explicit RunnerGitAt(const Runner& runner) : runner_(runner) {}

 private:
  std::shared_ptr<const Git> port(std::string folder, EnvChanges changes) const override {
    return std::make_shared<const RunnerGit>(runner_, std::move(folder), std::move(changes));
  }
  const Runner& runner_;
};

}  // namespace qmr::sys
