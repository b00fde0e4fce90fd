// Pull requests as review requests: reading them, the pull requests of a task, and
// opening or updating a task's pull request with the tool's lines in its body.
#include <algorithm>

#include "core/provider/github/provider.h"
#include "core/text.h"

namespace qmr {

using namespace github;

namespace {

// Turns pull requests into a task's changes and review requests, and writes a task's offer back as
// a pull request. A request id leads through read_pull_request; a task id leads through
// task_pull_requests, which picks pull requests by the closing line in their bodies. The offered
// commit, the recorded commit and the member asked are kept as lines in the body, so the readers
// and open_pull_request depend on the same lines. A draft counts as a change of the task but is
// not found as a request.
constexpr std::size_t kClosingLimit = 100;

// The body's offer wins over the branch head, because later pushes move the head but not what was
// offered.
std::string offered_commit(const PullRequest& pr) {
  return offered_at(pr.body).value_or(pr.head_commit);
}

Change offered_change(const PullRequest& pr) {
  return Change{pr.head_branch, offered_commit(pr), pr.title};
}

}  // namespace

std::vector<Change> github::pull_request_changes(const PullRequest& pr) {
  std::vector<Change> changes{offered_change(pr)};
  // Offered at c1 and recorded at c2 gives two changes on one branch, offered first; the same
  // commit in both gives one.
  if (auto recorded = recorded_at(pr.body); recorded && *recorded != changes.front().commit)
    changes.push_back(Change{pr.head_branch, *recorded, pr.title});
  return changes;
}

TaskResult<PullRequest> GithubProvider::read_pull_request(const std::string& request) const {
  // An id that is not a whole number is answered as missing before gh runs.
  auto n = whole_number(request);
  if (!n) return err(request_not_found(request));
  auto out = gh_not_found("review request " + request,
                          gh_.view_pull_request(std::to_string(*n), slug_, kPrFields, kPrFilter));
  if (!out) return err(std::move(out.error()));
  auto prs = parse_pr_records(*out);
  if (prs.empty()) return err(request_not_found(request));
  return std::move(prs.front());
}

TaskResult<Request> GithubProvider::pull_request_as_request(const std::string& request) const {
  auto pr = read_pull_request(request);
  if (!pr) return err(std::move(pr.error()));
  // A draft asks nobody for a check, so it is reported as missing, not as an unready request.
  if (pr->draft) return err(request_not_found(request));
  auto task = closes_issue_number(pr->body);
  if (!task) return err(request_not_found(request));
  // The id goes back as the caller wrote it, while the task number comes from the closing line.
  return Request{request, std::to_string(*task), offered_change(*pr), asked_of_line(pr->body)};
}

TaskResult<GithubProvider::TaskPulls> GithubProvider::task_pull_requests(
    const std::string& task) const {
  auto issue = read_issue(task);
  if (!issue) return err(std::move(issue.error()));
  auto list = pull_request_list();
  if (!list) return err(std::move(list.error()));
  const uint64_t n = issue->number;
  std::vector<PullRequest> found = prs_closing(n, *list);
  // A match in the list settles it, and an open task without one simply has no pull request yet.
  if (!found.empty() || !issue->closed) return TaskPulls{n, std::move(found)};

  // A closed task's pull request can be older than the closed ones the list holds.
  const std::string search = "\"Closes #" + std::to_string(n) + "\" in:body";
  auto out = gh_.list_pull_requests(slug_, "closed", std::to_string(kClosingLimit), kPrFields,
                                    ".[] | " + kPrFilter, search);
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  std::vector<PullRequest> searched = parse_pr_records(*out);
  // The raw count is tested before bodies are looked at: a full answer may have been cut, so even
  // exactly 100 is refused.
  if (searched.size() >= kClosingLimit) {
    const std::string limit = std::to_string(kClosingLimit);
    return err(TaskError::coded(make_refusal(
        "this task has " + limit + " or more changes offered that close it \u2014 qmr reads at "
        "most " + limit + " at once and cannot be sure it found every one; that is unusual "
        "enough to be worth a look on the forge directly",
        "task-too-many-closing", {{"limit", limit}})));
  }
  // The text search for task 12 can also bring back "Closes #123", so the closing lines are
  // checked again.
  return TaskPulls{n, prs_closing(n, searched)};
}

TaskResult<std::vector<Change>> GithubProvider::changes(const std::string& task) {
  auto pulls = task_pull_requests(task);
  if (!pulls) return err(std::move(pulls.error()));
  std::vector<Change> changes;
  for (const PullRequest& pr : pulls->prs) {
    for (Change& c : pull_request_changes(pr)) changes.push_back(std::move(c));
  }
  return changes;
}

TaskResult<Request> GithubProvider::request(const std::string& request) {
  return pull_request_as_request(request);
}

TaskResult<std::vector<Request>> GithubProvider::requests(const std::string& task) {
  auto pulls = task_pull_requests(task);
  if (!pulls) return err(std::move(pulls.error()));
  std::vector<Request> requests;
  for (const PullRequest& pr : pulls->prs) {
    if (pr.draft) continue;
    // The task id is the caller's own spelling, not the number read from the body.
    requests.push_back(
        Request{std::to_string(pr.number), task, offered_change(pr), asked_of_line(pr.body)});
  }
  return requests;
}

TaskResult<Standing> GithubProvider::standing(const std::string& request) {
  auto pr = read_pull_request(request);
  if (!pr) return err(std::move(pr.error()));
  if (pr->draft) return err(request_not_found(request));
  // The first two verdicts return here because only an approval or a request for changes has a
  // deciding review to read below.
  switch (pr->verdict) {
    case PrVerdict::None:
      return Standing::no_verdict();
    case PrVerdict::ReviewRequired:
      return Standing::not_cleared("another approval is required by this project's rules");
    case PrVerdict::Approved:
    case PrVerdict::ChangesAsked:
      break;
  }
  const Review& r = pr->deciding;
  return Standing::recorded(pr->verdict == PrVerdict::Approved ? Verdict::Approved : Verdict::Changes,
                            r.body, request, Actor{r.author, std::nullopt}, r.submitted_at);
}

// Serves both ways of offering: asking is true when a check is wanted, false when a commit is only
// recorded. The answer is the pull request's number.
TaskResult<std::string> GithubProvider::open_pull_request(const std::string& task,
                                                          const Change& change,
                                                          const Actor& author,
                                                          const std::optional<Actor>& asked,
                                                          bool asking) const {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  auto trunk = trunk_branch();
  if (!trunk) return err(std::move(trunk.error()));
  auto list = pull_request_list();
  if (!list) return err(std::move(list.error()));
  // The base must be the trunk too: a pull request from the same branch onto another base is left
  // alone and a new one is opened.
  auto p = std::find_if(list->begin(), list->end(), [&](const PullRequest& pr) {
    return pr.open && pr.head_branch == change.branch && pr.base_branch == *trunk;
  });

  if (p == list->end()) {
    auto login = signed_in_login_not_empty();
    if (!login) return err(std::move(login.error()));
    std::string body = append_by_paragraph(
        compose_pr_body(*n, change.commit, *login, std::nullopt, asked), author);
    // A pull request opened without asking starts as a draft, which keeps it out of the requests.
    auto out = gh_.create_pull_request(slug_, !asking, change.branch, *trunk, change.summary, body);
    if (!out) return err(TaskError::ask_failed(out.error().text()));
    auto id = number_from_answer(*out);
    if (!id) return err(TaskError::ask_failed("no request number in the answer: " + *out));
    return std::move(*id);
  }

  const PullRequest& pr = *p;
  const std::string r = std::to_string(pr.number);
  auto closes = closes_issue_number(pr.body);
  // A body that closes no task passes here and is taken over for this one.
  if (closes && *closes != *n)
    return err(TaskError::refused("branch " + change.branch + " already carries the open change of task #" +
                                  std::to_string(*closes) + " (request " + r +
                                  ") \u2014 a branch is one task's work; offer this change on a "
                                  "branch of its own"));
  const std::optional<std::string> body_offered = offered_at(pr.body);
  const std::string off = body_offered.value_or(pr.head_commit);
  // Without a recorded line the offer stands in, so recording the offered commit again also counts
  // as no change.
  const std::string rec = recorded_at(pr.body).value_or(off);
  // Needs both lines: a person's pull request that only says "Closes #12" still gets its offer
  // written.
  const bool ours = closes && *closes == *n && body_offered;
  // Recording what the body already names changes nothing.
  if (ours && !asking && rec == change.commit) return r;

  auto login = signed_in_login_not_empty();
  if (!login) return err(std::move(login.error()));
  std::string offered, by;
  std::optional<std::string> recorded;
  std::optional<Actor> asked_now;
  // A new offer replaces the old one and drops any recorded commit. A draft takes this path even
  // when only recording, since nobody is checking its old offer.
  if (asking || pr.draft) {
    offered = change.commit;
    by = *login;
    asked_now = asked;
  } else {
    // A record onto a pull request that asks for a check keeps the offer it asks about.
    offered = off;
    // An existing offer keeps its name. Otherwise the signed-in account is named if the standing
    // commit is the one given, else the pull request's author.
    if (ours) {
      by = offered_by(pr.body).value_or("");
    } else {
      by = off == change.commit ? *login : pr.author;
    }
    if (change.commit != off) recorded = change.commit;
    asked_now = asked_of_line(pr.body);
  }
  // The closing author paragraph comes off first, then the tool's own lines, so people's words
  // stay and neither is written twice.
  std::string kept = other_body_lines(split_by_paragraph(pr.body).rest, *n);
  std::string body = kept.empty() ? std::string() : kept + "\n\n";
  body = append_by_paragraph(body + compose_pr_body(*n, offered, by, recorded, asked_now), author);
  auto edited = gh_.edit_pull_request(r, slug_, change.summary, body);
  if (!edited) return err(TaskError::ask_failed(edited.error().text()));
  // The body is edited before the draft is made ready, so the request does not open for checking
  // with the old offer in it.
  if (asking && pr.draft) {
    auto ready = gh_.mark_ready(r, slug_);
    if (!ready) return err(TaskError::ask_failed(ready.error().text()));
  }
  return r;
}

}  // namespace qmr
