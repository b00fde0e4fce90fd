// The GitHub board's runs of gh and git, and the operations that only read.
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "core/agents_md.h"
#include "core/claims.h"
#include "core/coded.h"
#include "core/git.h"
#include "core/provider/github/issues.h"
#include "core/provider/github/provider.h"
#include "core/task/integrate_gate.h"
#include "core/text.h"

namespace qmr {

using namespace github;

namespace {

// Reads the board from gh and git: issues become tasks, pull requests show what is offered for
// them, and claim refs on origin say who holds them. Each gh answer is turned into records here,
// and a failed run becomes either a missing item or a failed question. The list and show
// operations gather issues, pull requests and claims first and only then fold them into tasks. The
// checks on ids, sign-in and trunk are shared with the operations that write.
constexpr std::string_view kOpenLimit = "1000";
constexpr std::string_view kClosedLimit = "100";

std::string issue_claim(uint64_t n) { return "issue-" + std::to_string(n); }

TaskError task_not_found(const std::string& task) { return TaskError::missing("task " + task); }

// Refuses text that is no whole number as a missing task, so such an id never reaches gh.
TaskResult<uint64_t> task_number(const std::string& task) {
  auto n = whole_number(task);
  if (!n) return err(task_not_found(task));
  return *n;
}

}  // namespace

namespace github {

// The argument is the plural that completes the sentence, such as "open tasks" or "changes
// offered".
TaskError too_many_open(std::string_view what) {
  const std::string limit(kOpenLimit);
  return TaskError::coded(make_refusal(
      "this repository has " + limit + " or more " + std::string(what) + " \u2014 qmr reads at most " +
          limit + " at once and will not show you a board that might be cut short; close or land "
          "enough of them to bring the open count under " + limit + " before asking again",
      "task-too-many-open", {{"limit", limit}}));
}

TaskError request_not_found(const std::string& request) {
  return TaskError::missing("review request " + request);
}

}  // namespace github

Result<std::unique_ptr<TaskProvider>, TaskError> make_github_provider(GithubProviderConfig config) {
  return std::unique_ptr<TaskProvider>(std::make_unique<GithubProvider>(std::move(config)));
}

// git_ is made from what git_owner_ holds, so config.git must not be null and git_owner_ has to be
// initialized before git_.
GithubProvider::GithubProvider(GithubProviderConfig config)
    : claim_timeout_(std::move(config.claim_timeout)),
      slug_(std::move(config.slug)),
      repo_name_(std::move(config.repo_name)),
      checkout_(std::move(config.checkout)),
      now_(config.now),
      runner_(config.runner),
      git_owner_(std::move(config.git)),
      git_(*git_owner_),
      gh_(runner_) {}

// Sorts a failed gh run by its message: a known phrase means the named thing does not exist, and
// anything else means the question could not be asked.
TaskResult<std::string> GithubProvider::gh_not_found(const std::string& name,
                                                     sys::GhResult<std::string> out) {
  if (out) return std::move(*out);
  // Keep these phrases in lower case; they are looked for in a lowered copy of the message.
  static constexpr std::array<std::string_view, 6> kMissing = {
      "could not resolve to an issue", "could not resolve to a pullrequest",
      "http 404: not found",           "no issues found",
      "no pull requests found",        "no such issue"};
  // The message is kept as gh wrote it for the error below; only the copy used for matching is
  // lowered.
  std::string said = out.error().text();
  const std::string lower = text::ascii_lower(said);
  for (std::string_view phrase : kMissing) {
    if (lower.find(phrase) != std::string::npos) return err(TaskError::missing(name));
  }
  return err(TaskError::ask_failed(std::move(said)));
}

TaskResult<std::string> GithubProvider::signed_in_login() const {
  auto out = gh_.login();
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  // The answer ends in a newline, so " octo\n" becomes "octo".
  return std::string(text::trim(*out));
}

TaskResult<std::string> GithubProvider::signed_in_login_not_empty() const {
  auto login = signed_in_login();
  // gh can succeed and still print nothing; without this an offer would be written under an empty
  // name.
  if (login && login->empty())
    return err(TaskError::ask_failed(
        "the forge did not say which account this session is signed in as"));
  return login;
}

// Confirms that the issue exists by asking for its number alone, for callers that need no more
// than that before they act.
TaskResult<uint64_t> GithubProvider::issue_number(const std::string& task) const {
  auto n = task_number(task);
  if (!n) return n;
  const std::string number = std::to_string(*n);
  auto out = gh_not_found("task " + task, gh_.view_issue(number, slug_, "number", ".number"));
  if (!out) return err(std::move(out.error()));
  if (text::is_blank(*out)) return err(task_not_found(task));
  return *n;
}

// Reads the whole record; an answer that holds no record counts as a missing task.
TaskResult<IssueRecord> GithubProvider::read_issue(const std::string& task) const {
  auto n = task_number(task);
  if (!n) return err(std::move(n.error()));
  auto out = gh_not_found("task " + task,
                          gh_.view_issue(std::to_string(*n), slug_, kIssueFields, kIssueFilter));
  if (!out) return err(std::move(out.error()));
  auto issues = parse_issue_records(*out);
  if (issues.empty()) return err(task_not_found(task));
  return std::move(issues.front());
}

TaskResult<std::vector<IssueRecord>> GithubProvider::list_issues(const std::string& state,
                                                                 const std::string& limit) const {
  auto out = gh_.list_issues(slug_, state, limit, kIssueFields, ".[] | " + kIssueFilter);
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  return parse_issue_records(*out);
}

// Answers with the open pull requests first, then the closed ones not already among them.
TaskResult<std::vector<PullRequest>> GithubProvider::pull_request_list() const {
  auto list = [&](const std::string& state, std::string_view limit) -> TaskResult<std::vector<PullRequest>> {
    auto out = gh_.list_pull_requests(slug_, state, limit, kPrFields, ".[] | " + kPrFilter);
    if (!out) return err(TaskError::ask_failed(out.error().text()));
    return parse_pr_records(*out);
  };
  auto open = list("open", kOpenLimit);
  if (!open) return open;
  // The number must match kOpenLimit. A full answer cannot be told from a cut one, so 1000 is
  // refused and 999 is accepted.
  if (open->size() >= 1000) return err(too_many_open("changes offered"));
  // The closed list may be cut at 100 without an error; task_pull_requests searches for a closed
  // task's older ones.
  auto closed = list("closed", kClosedLimit);
  if (!closed) return closed;
  std::unordered_set<uint64_t> seen;
  for (const PullRequest& pr : *open) seen.insert(pr.number);
  for (PullRequest& pr : *closed) {
    // A pull request closed between the two runs appears in both lists, and the open copy is the
    // one kept.
    if (!seen.count(pr.number)) open->push_back(std::move(pr));
  }
  return open;
}

TaskResult<std::string> GithubProvider::trunk_branch() const {
  auto name = trunk_name(git_);
  if (!name) return err(no_trunk_refusal());
  return std::move(*name);
}

TaskResult<std::vector<Task>> GithubProvider::list_tasks(const ListFilter& filter) {
  auto issues = list_issues("open", std::string(kOpenLimit));
  if (!issues) return err(std::move(issues.error()));
  // A board cut short would show tasks as missing that are not.
  if (issues->size() >= 1000) return err(too_many_open("open tasks"));
  auto closed = list_issues("closed", std::string(kClosedLimit));
  if (!closed) return err(std::move(closed.error()));
  std::unordered_set<uint64_t> seen;
  for (const IssueRecord& i : *issues) seen.insert(i.number);
  for (IssueRecord& i : *closed) {
    // An issue present in both lists stays once, as open.
    if (!seen.count(i.number)) issues->push_back(std::move(i));
  }
  auto prs = pull_request_list();
  if (!prs) return err(std::move(prs.error()));
  auto claims = all_claims(git_, false);
  if (!claims) return err(TaskError::ask_failed(std::move(claims.error())));

  std::vector<Task> kept;
  for (const IssueRecord& issue : *issues) {
    std::optional<ClaimBlob> claim;
    // Claims are keyed by ref name, so issue 13 is looked up as "issue-13".
    const std::string name = issue_claim(issue.number);
    auto found = std::find_if(claims->begin(), claims->end(),
                              [&](const auto& c) { return c.first == name; });
    if (found != claims->end()) claim = found->second;
    Task task = issue_task(issue, *prs, claim);
    // The filter runs last because a task's state is known only after pull requests and claim are
    // folded in.
    if (task_matches_filter(filter, task, issue.updated_at)) kept.push_back(std::move(task));
  }
  return kept;
}

TaskResult<Task> GithubProvider::show_task(const std::string& task) {
  auto issue = read_issue(task);
  if (!issue) return err(std::move(issue.error()));
  auto prs = pull_request_list();
  if (!prs) return err(std::move(prs.error()));
  auto claim = read_claim(git_, issue_claim(issue->number), false);
  if (!claim) return err(TaskError::ask_failed(std::move(claim.error())));
  return issue_task(*issue, *prs, *claim);
}

TaskResult<Actor> GithubProvider::who() {
  auto login = signed_in_login_not_empty();
  if (!login) return err(std::move(login.error()));
  return Actor{std::move(*login), std::nullopt};
}

TaskResult<std::vector<Note>> GithubProvider::notes(const std::string& task) {
  auto n = task_number(task);
  if (!n) return err(std::move(n.error()));
  auto out = gh_not_found("task " + task,
                          gh_.view_issue(std::to_string(*n), slug_, "comments", kCommentFilter));
  if (!out) return err(std::move(out.error()));
  // Comments the tool wrote to log a state are left out of the notes.
  return comment_notes(parse_comment_records(*out));
}

// Refuses without looking the task up, so an unknown task gets the same answer.
TaskResult<std::vector<Move>> GithubProvider::moves(const std::string&) {
  return err(TaskError::unsupported("this storage cannot tell who moved a task's state"));
}

TaskResult<ClaimHolder> GithubProvider::claim_holder(const std::string& task) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  auto claim = read_claim(git_, issue_claim(*n), false);
  if (!claim) return err(TaskError::ask_failed(std::move(claim.error())));
  // Stays without holder and time when no claim exists; a free task is an answer, not an error.
  ClaimHolder holder{task, std::nullopt, std::nullopt};
  if (*claim) {
    // The outer layer is the result of the read, the inner one whether there is a claim at all.
    holder.held_by = claim_assignee(**claim);
    holder.since = (*claim)->at;
  }
  return holder;
}

TaskResult<Trunk> GithubProvider::trunk() {
  auto name = trunk_branch();
  if (!name) return err(std::move(name.error()));
  // The name may come from AGENTS.md: it reaches git only as a branch name git accepts.
  if (!valid_branch_name(*name))
    return err(TaskError::refused(quote_value(*name) +
                                  " is what this project gives as its trunk, and it is not a "
                                  "branch name git accepts \u2014 correct the 'trunk:' line"));
  auto out = git_.remote_refs("origin", "refs/heads/" + *name);
  if (!out) return err(TaskError::ask_failed(std::move(out.error().message)));
  // The commit stays empty when origin has no such branch, which is not treated as a failure.
  Trunk trunk{*name, std::nullopt};
  std::string_view rest = *out;
  while (!rest.empty() && !trunk.commit) {
    std::size_t nl = rest.find('\n');
    auto words = text::split_white_space(rest.substr(0, nl));
    // The first word of the first line with text is the commit: "abcdef1\trefs/heads/main" gives
    // abcdef1.
    if (!words.empty()) trunk.commit = std::string(words.front());
    // The last line may lack a newline. Adding one to npos wraps to 0, which would hand back the
    // same text and loop forever.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return trunk;
}

TaskResult<SyncOutcome> GithubProvider::sync() {
  auto local = sys::no_origin(git_);
  if (!local) return err(TaskError::ask_failed(std::move(local.error().message)));
  // Without an origin remote there is nothing to bring over, and this is reported as an outcome,
  // not an error.
  if (*local) return SyncOutcome{SyncOutcome::Kind::NoRemote, 0, 0};
  auto listed = git_.remote_refs("origin", "refs/claims/*");
  if (!listed) return err(TaskError::ask_failed(std::move(listed.error().message)));
  uint64_t count = 0;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // Blank lines are not refs and must not raise the count.
    if (!text::is_blank(rest.substr(0, nl))) ++count;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // Only claims travel: the board itself lives on GitHub.
  if (count > 0) {
    // The leading plus lets a claim replaced on origin overwrite the local ref of the same name.
    auto fetched = git_.fetch("origin", "+refs/claims/*:refs/claims/*");
    if (!fetched) return err(TaskError::ask_failed(std::move(fetched.error().message)));
  }
  return SyncOutcome{SyncOutcome::Kind::Synced, 0, count};
}

// No concerns are looked for on this board, so the list is empty without a run of gh.
TaskResult<std::vector<Concern>> GithubProvider::concerns() { return std::vector<Concern>{}; }

// These flags have to agree with what the operations do: marking and relating tasks are refused,
// so both are false.
Supports GithubProvider::supports() {
  Supports s;
  s.works_offline = false;
  s.has_web_view = true;
  s.can_publish_from_remote = true;
  s.tells_somebody = true;
  s.can_mark = false;
  s.can_relate_tasks = false;
  s.can_fetch_change = true;
  return s;
}

}  // namespace qmr
