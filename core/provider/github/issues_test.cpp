// How an issue, the pull requests that close it and its claim read as a task, and how
// comments read as notes.
#include "core/provider/github/issues.h"

#include <gtest/gtest.h>

namespace qmr::github {
namespace {

// Two commits that differ, so that a recorded line can either repeat the offered commit or name a
// later one.
const std::string kC1 = "c1c1c1c1c1";
const std::string kC2 = "c2c2c2c2c2";

// With no arguments this is an open issue without labels or state comment, which reads as not
// started; each case then changes only what it is about.
IssueRecord issue(std::vector<std::string> labels = {}, bool closed = false,
                  std::string last_tool_comment = "") {
  IssueRecord i;
  // The number that "Closes #12" in the pull request bodies must match.
  i.number = 12;
  i.title = "Fix it";
  // The last paragraph names an author other than the GitHub login below, so TaskFields can tell
  // which of the two was used.
  i.body = "What to do.\n\nBy: mac-developer-ab2cd3ef (developer)";
  i.closed = closed;
  i.labels = std::move(labels);
  i.author = "octo";
  i.created_at = "2026-01-01T00:00:00Z";
  i.last_tool_comment = std::move(last_tool_comment);
  return i;
}

// The body carries the link to the issue and the offered and recorded commits, so the cases vary
// it as much as the flags.
PullRequest pr(uint64_t number, bool open, std::string body, PrVerdict verdict = PrVerdict::None,
               bool draft = false) {
  PullRequest p;
  p.number = number;
  p.open = open;
  p.draft = draft;
  p.body = std::move(body);
  p.verdict = verdict;
  p.head_commit = kC1;
  return p;
}

// Built from kC1 during static initialisation, so it must stay below kC1 in this file.
const std::string kOffer = "Closes #12\n\nOffered at " + kC1 + " by dev";

// Runs issue_task over a table, one row for each rule or clash of rules that decides the state.
TEST(GithubIssues, StateOfAnIssue) {
  struct Case {
    std::string name;
    IssueRecord issue;
    std::vector<PullRequest> prs;
    TaskState state;
  };
  // Some rows guard an order or a boundary. "Closes #123" must not be taken for issue 12. Of pull
  // requests 9, 5 and 3, the closed 9 is passed over and 5 decides over the older 3, although both
  // are open.
  const std::vector<Case> cases = {
      {"nothing yet", issue(), {}, TaskState::NotStarted},
      {"labelled in progress", issue({"in-progress"}), {}, TaskState::InProgress},
      {"closed, even while it needs a decision", issue({"needs-decision"}, true), {},
       TaskState::Done},
      {"paused by the last state comment",
       issue({"needs-decision"}, false, "**[qmr]** paused: waiting for the API key"), {},
       TaskState::Paused},
      {"paused with no reason", issue({"needs-decision"}, false, "**[qmr]** paused"), {},
       TaskState::Paused},
      {"waiting by the last state comment",
       issue({"needs-decision"}, false, "**[qmr]** waiting-for-person: which API?"), {},
       TaskState::WaitingForPerson},
      {"waiting without a state comment", issue({"needs-decision"}), {},
       TaskState::WaitingForPerson},
      {"an offer waiting for its check", issue(), {pr(5, true, kOffer)}, TaskState::BeingChecked},
      {"an approved offer", issue(), {pr(5, true, kOffer, PrVerdict::Approved)},
       TaskState::ReadyToPublish},
      {"an approval another rule still holds back", issue(),
       {pr(5, true, kOffer, PrVerdict::ReviewRequired)}, TaskState::BeingChecked},
      {"changes asked", issue(), {pr(5, true, kOffer, PrVerdict::ChangesAsked)},
       TaskState::InProgress},
      {"a draft is work in progress", issue(), {pr(5, true, kOffer, PrVerdict::None, true)},
       TaskState::InProgress},
      {"still labelled in progress", issue({"in-progress"}), {pr(5, true, kOffer, PrVerdict::Approved)},
       TaskState::InProgress},
      {"a later commit recorded", issue(),
       {pr(5, true, kOffer + "\nRecorded at " + kC2, PrVerdict::Approved)}, TaskState::InProgress},
      {"the offered commit recorded again", issue(),
       {pr(5, true, kOffer + "\nRecorded at " + kC1, PrVerdict::Approved)},
       TaskState::ReadyToPublish},
      {"a recorded commit with no offer line", issue(),
       {pr(5, true, "Closes #12\nRecorded at " + kC1, PrVerdict::Approved)}, TaskState::InProgress},
      {"the newest open one decides over a newer closed one", issue(),
       {pr(9, false, kOffer, PrVerdict::ChangesAsked), pr(5, true, kOffer, PrVerdict::Approved),
        pr(3, true, kOffer, PrVerdict::ChangesAsked)},
       TaskState::ReadyToPublish},
      {"a pull request for another issue", issue(), {pr(5, true, "Closes #123")},
       TaskState::NotStarted},
  };
  // States are compared by name so that a failure prints readable words, with the row's name
  // beside them.
  for (const Case& c : cases)
    EXPECT_EQ(state_name(issue_task(c.issue, c.prs, std::nullopt).state), state_name(c.state))
        << c.name;
}

TEST(GithubIssues, TaskFields) {
  // "ready" and "released" stand for the same mark, and are given with "report-wanted" between
  // them to show that label order does not matter.
  Task t = issue_task(issue({"ready", "report-wanted", "released"}), {},
                      ClaimBlob{"2026-01-03T00:00:00Z", "mac-developer-x", "developer"});
  EXPECT_EQ(t.id, "12");
  EXPECT_EQ(t.reference, "#12");
  EXPECT_EQ(t.title, "Fix it");
  EXPECT_EQ(t.description, "What to do.");
  EXPECT_EQ(t.author, (Actor{"mac-developer-ab2cd3ef", "developer"}));
  EXPECT_EQ(t.created_at, "2026-01-01T00:00:00Z");
  // Two marks from three labels, in the order issue_task adds them.
  EXPECT_EQ(t.marks, (std::vector<Marking>{Marking::Released, Marking::ReportWanted}));
  EXPECT_TRUE(t.blocked_by.empty());
  EXPECT_EQ(t.assignee, (Actor{"mac-developer-x", "developer"}));

  // Made on GitHub's own page: no "By:" paragraph.
  IssueRecord plain = issue();
  plain.body = "one\n\ntwo";
  t = issue_task(plain, {}, ClaimBlob{"t", std::nullopt, std::nullopt});
  // Without a "By:" paragraph the whole body is kept, blank line included, and the author falls
  // back to the login.
  EXPECT_EQ(t.description, "one\n\ntwo");
  EXPECT_EQ(t.author, (Actor{"octo", std::nullopt}));
  EXPECT_EQ(t.assignee, (Actor{"somebody", std::nullopt}));
}

// The four comments cover a remark on a commit, a state comment, plain text, and a "Re:" with
// nothing after it.
TEST(GithubIssues, CommentsAsNotes) {
  auto notes = comment_notes({
      {"octo", "t1", "looks good\n\nRe: c1\n\nBy: mac-reviewer-zz7yy6xx (reviewer)"},
      {"octo", "t2", "**[qmr]** in-progress:"},
      {"octo", "t3", "plain words"},
      {"octo", "t4", "text\n\nRe:   \n\nBy: me"},
  });
  // Stops the test here on a wrong count, as the lines below index into the list.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], (Note{Actor{"mac-reviewer-zz7yy6xx", "reviewer"}, "t1", "looks good", "c1"}));
  EXPECT_EQ(notes[1], (Note{Actor{"octo", std::nullopt}, "t3", "plain words", std::nullopt}));
  // A blank "Re:" names no commit, so it stays in the text, trailing spaces and all, while the
  // "By:" paragraph is still taken off.
  EXPECT_EQ(notes[2], (Note{Actor{"me", std::nullopt}, "t4", "text\n\nRe:   ", std::nullopt}));
}

}  // namespace
}  // namespace qmr::github
