#pragma once
// The task board kept on GitHub, reached through `gh`: issues as tasks, comments as
// notes, pull requests as review requests.
#include <memory>
#include <string>

#include "core/provider/selection.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"
#include "core/task/provider.h"
#include "core/timefmt.h"

namespace qmr {

// What the task command hands the GitHub provider.
struct GithubProviderConfig {
  ClaimTimeout claim_timeout;
  std::string slug;       // owner/name of origin's repository
  std::string repo_name;  // the name alone
  std::string checkout;
  TimePoint now;
  const Runner& runner;
  // The checkout's repository, kept as long as the provider is.
  std::shared_ptr<const sys::Git> git;
};

Result<std::unique_ptr<TaskProvider>, TaskError> make_github_provider(GithubProviderConfig config);

}  // namespace qmr
