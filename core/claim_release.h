#pragma once
// Freeing a claim its holder left behind: a claim on origin older than the project's claim
// timeout is deleted, taken again at once and the issue or pull request told on GitHub.
// `qmr claim-release` runs it for a person; the GitHub board's take-over runs it too.
#include <optional>
#include <string>

#include "core/provider/selection.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"
#include "core/task/model.h"
#include "core/timefmt.h"

namespace qmr {

struct ReleaseAnswer {
  std::string out;  // for standard output: empty, or one line
  std::string err;  // for standard error: empty, or one line ending in a line feed
  bool failed = false;
};

// `repo_word` only names the project in a message; `claim` is "N", "issue-N" or "pr-N" as
// the person wrote it; `runner` runs gh in the checkout `git` is bound to; `actor` is who holds the claim afterwards (nobody when none).
ReleaseAnswer release_claim_stale(const Runner& runner, const sys::Git& git,
                                  const std::string& repo_word, const std::string& claim,
                                  TimePoint now, const ClaimTimeout& timeout,
                                  const std::optional<Actor>& actor);

}  // namespace qmr
