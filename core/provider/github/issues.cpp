/*
 * Turns GitHub issue and comment records into tasks and notes. issue_task splits the author off
 * the body and asks issue_state for the state, which goes on to state_of_offer when an open pull
 * request closes the issue. comment_notes drops the tool's own comments and splits the others the
 * same way. All of it works on records passed in, with no calls to GitHub.
 */
#include "core/provider/github/issues.h"

#include <string>
#include <string_view>

#include "core/text.h"

namespace qmr::github {
namespace {

bool is_tool_comment(std::string_view body) {
  return body.size() >= kToolPrefix.size() && body.starts_with(kToolPrefix);
}

// Paused is the one state the labels cannot tell from waiting: the last state comment
// the tool wrote says which.
bool last_comment_says_paused(std::string_view comment) {
  if (!is_tool_comment(comment)) return false;
  // The state's name ends at the colon before the reason; with no colon, find gives npos and the
  // whole rest is taken.
  std::string_view rest = comment.substr(kToolPrefix.size());
  auto state = parse_state(rest.substr(0, rest.find(':')));
  return state && *state == TaskState::Paused;
}

TaskState state_of_offer(const IssueRecord& issue, const PullRequest& pr) {
  // Any sign of unfinished work outweighs an approval, because `working` is tested before the
  // verdict.
  bool working = pr.verdict == PrVerdict::ChangesAsked || pr.draft || issue.has_label("in-progress");
  if (auto recorded = recorded_at(pr.body)) {
    // A commit recorded after the offer is work the check has not seen.
    auto offered = offered_at(pr.body);
    if (!offered || *offered != *recorded) working = true;
  }
  if (working) return TaskState::InProgress;
  return pr.verdict == PrVerdict::Approved ? TaskState::ReadyToPublish : TaskState::BeingChecked;
}

// The order of the tests is the precedence: closed beats "needs-decision", which beats any pull
// request, and the bare "in-progress" label counts last.
TaskState issue_state(const IssueRecord& issue, const std::vector<PullRequest>& prs) {
  if (issue.closed) return TaskState::Done;
  if (issue.has_label("needs-decision"))
    return last_comment_says_paused(issue.last_tool_comment) ? TaskState::Paused
                                                             : TaskState::WaitingForPerson;
  const std::vector<PullRequest> closing = prs_closing(issue.number, prs);
  const PullRequest* newest_open = nullptr;
  for (const PullRequest& pr : closing) {
    // Keeps the last open one, so this relies on prs_closing putting the newest last.
    if (pr.open) newest_open = &pr;
  }
  if (newest_open) return state_of_offer(issue, *newest_open);
  return issue.has_label("in-progress") ? TaskState::InProgress : TaskState::NotStarted;
}

}  // namespace

Actor claim_assignee(const ClaimBlob& claim) {
  // A role without an actor is dropped.
  if (!claim.actor) return Actor{"somebody", std::nullopt};
  return Actor{*claim.actor, claim.role};
}

Task issue_task(const IssueRecord& issue, const std::vector<PullRequest>& prs,
                const std::optional<ClaimBlob>& claim) {
  Task task;
  task.id = std::to_string(issue.number);
  task.reference = "#" + task.id;
  task.title = issue.title;
  ByParagraph body = split_by_paragraph(issue.body);
  task.description = std::move(body.rest);
  task.author = body.by ? std::move(*body.by) : Actor{issue.author, std::nullopt};
  task.created_at = issue.created_at;
  task.state = issue_state(issue, prs);
  // Either label gives the mark, and both together still give it once.
  if (issue.has_label("released") || issue.has_label("ready")) task.marks.push_back(Marking::Released);
  if (issue.has_label("report-wanted")) task.marks.push_back(Marking::ReportWanted);
  if (claim) task.assignee = claim_assignee(*claim);
  return task;
}

std::vector<Note> comment_notes(const std::vector<CommentRecord>& comments) {
  std::vector<Note> notes;
  for (const CommentRecord& c : comments) {
    if (is_tool_comment(c.body)) continue;
    ByParagraph body = split_by_paragraph(c.body);
    Note note;
    note.author = body.by ? std::move(*body.by) : Actor{c.author, std::nullopt};
    note.written_at = c.created_at;
    note.text = std::move(body.rest);
    // The "By:" paragraph is already gone, so a "Re:" paragraph is now the last. In "looks
    // good\n\nRe: c1" the gap is at 10, leaving "looks good" about c1. A text that is only "Re:
    // c1" has no gap and stays as it is.
    std::size_t gap = note.text.rfind("\n\n");
    if (gap != std::string::npos) {
      std::string_view after = std::string_view(note.text).substr(gap + 2);
      if (after.starts_with("Re: ")) {
        std::string_view commit = text::trim(after.substr(4));
        if (!commit.empty()) {
          // Copied before the resize, since `commit` is a view into the text being cut.
          note.about = std::string(commit);
          note.text.resize(gap);
        }
      }
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace qmr::github
