#pragma once
// The task board kept in the project's own git refs, as the task command opens it: one
// provider per command, handed out as a TaskProvider and dropped when the command ends.
#include <memory>
#include <optional>
#include <string>

#include "core/provider/selection.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"
#include "core/task/provider.h"
#include "core/timefmt.h"

namespace qmr {

// What the task command hands the git provider. The provider makes its own keychain over
// the runner and starts with an empty board cache.
struct GitProviderConfig {
  ClaimTimeout claim_timeout;
  std::string checkout;
  std::string actor_id;  // the session's member id; <machine>-person-<random> for a person
  std::string role;      // the worktree's role, or "person"
  TimePoint now;         // stamps every event written, and is "now" for claims
  const Runner& runner;
  // Where verified log tips are remembered; none remembers nothing.
  std::optional<std::string> tips_folder;
  // The file that keeps this user's keychain writes in turn (keychain_store_lock).
  std::string keychain_lock;
  // The checkout's repository, kept as long as the provider is.
  std::shared_ptr<const sys::Git> git;
};

Result<std::unique_ptr<TaskProvider>, TaskError> make_git_provider(GitProviderConfig config);

}  // namespace qmr
