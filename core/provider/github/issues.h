#pragma once
// How an issue reads as a task. GitHub keeps no task state of its own, so the state is
// worked out every time from the issue's open/closed state, two labels, the last state
// comment the tool wrote and the pull requests that close the issue.
#include <optional>
#include <vector>

#include "core/claims.h"
#include "core/provider/github/records.h"
#include "core/task/model.h"

namespace qmr::github {

// The holder a claim names: its actor and role, or the person "somebody".
Actor claim_assignee(const ClaimBlob& claim);

// `prs` is the repository's pull-request list; `claim` the task's claim, if any.
Task issue_task(const IssueRecord& issue, const std::vector<PullRequest>& prs,
                const std::optional<ClaimBlob>& claim);

// The comments that are notes, in gh's order; the tool's own state comments are not.
std::vector<Note> comment_notes(const std::vector<CommentRecord>& comments);

}  // namespace qmr::github
