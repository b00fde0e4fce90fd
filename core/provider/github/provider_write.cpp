// The operations that change the GitHub board: issues, their labels and comments,
// claims on origin, pull requests and their reviews, fetching an offered change and
// merging the approved one. Each is a short run of gh and git steps; the first that
// fails ends the operation and nothing done before it is undone.
#include <algorithm>
#include <array>

#include "core/agents_md.h"
#include "core/claim_release.h"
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

// A label the board puts on and takes off itself. Issues are matched by the name; the description
// and colour matter only when set_state has to create the label. The members are views, so the
// text behind them must outlive the object, as the literals below do.
struct ManagedLabel {
  std::string_view name;
  std::string_view description;
  std::string_view colour;
};
// These two labels carry the states that a plain open or closed issue cannot show. set_state
// treats them as exclusive: adding one queues the other for removal, and not-started and done
// clear both.
constexpr ManagedLabel kInProgress{"in-progress", "Being worked on", "FBCA04"};
constexpr ManagedLabel kNeedsDecision{"needs-decision", "Waiting on a human decision", "D93F0B"};

// The reason is left out when blank, so the comment then ends at the colon. kIssueFilter picks out
// tool comments by how they begin, so nothing may be put ahead of the prefix.
std::string state_comment(TaskState state, const std::string& reason) {
  std::string comment = std::string(kToolPrefix) + std::string(state_name(state)) + ":";
  if (!text::is_blank(reason)) comment += " " + reason;
  return comment;
}

// A refused git step in the words this board has always used: git's first line of
// standard error, else "git exited <code>" (where the port names the subcommand).
std::string said(sys::GitError e) {
  // A set silent_exit wins over the message, so a step that failed without printing still gives a
  // text: code 128 becomes "git exited 128".
  if (e.silent_exit) return "git exited " + std::to_string(*e.silent_exit);
  return std::move(e.message);
}

// Attaches the request number as a named detail next to the code, so a caller can tell which
// request was refused without picking it out of the sentence.
TaskError request_refusal(std::string text, std::string_view code, const std::string& request) {
  return TaskError::coded(make_refusal(std::move(text), code, {{"request", request}}));
}

// Used by verdict in two places: when its own comparison finds the change is the reviewer's, and
// when the forge's answer says so. Both routes therefore end in the same code.
TaskError not_your_own(const std::string& request) {
  return request_refusal("the change offered as request " + request +
                             " is your own \u2014 a verdict on it has to come from another "
                             "member, and asking again will not change that",
                         "task-not-your-own", request);
}

}  // namespace

// The author goes into the issue body as a closing "By:" paragraph, because the forge only knows
// the account gh is signed in as. The result is read back through show_task, so an error from that
// last step can be returned although the issue already exists.
TaskResult<Task> GithubProvider::create_task(const std::string& title,
                                             const std::string& description, const Actor& author) {
  auto out = gh_.create_issue(slug_, title, append_by_paragraph(description, author));
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  auto number = number_from_answer(*out);
  // The whole answer goes into the error: gh reported success, so an issue may well exist, and
  // this text is the only lead to it.
  if (!number) return err(TaskError::ask_failed("no task number in the answer: " + *out));
  return show_task(*number);
}

// The checks that can refuse run first, then come the comment, the open or closed state and the
// labels. Calling again after a failure midway posts the comment a second time, while the state
// and the labels are compared with the issue as read and changed only where they differ.
TaskResult<Unit> GithubProvider::set_state(const std::string& task, TaskState state,
                                           const std::string& reason) {
  if (state == TaskState::Done) {
    // Done means the work is in the trunk; the issue's own page closes it otherwise.
    auto n = issue_number(task);
    if (!n) return err(std::move(n.error()));
    auto list = pull_request_list();
    if (!list) return err(std::move(list.error()));
    auto trunk = trunk_branch();
    if (!trunk) return err(std::move(trunk.error()));
    auto closing = prs_closing(*n, *list);
    // prs_closing sorts by number, so back() is the newest pull request. With #12 merged into the
    // trunk and #15 still open, Done is refused, because only #15 counts. A merge into some other
    // branch is not enough either.
    if (closing.empty() || !closing.back().merged || closing.back().base_branch != *trunk)
      return err(TaskError::refused(
          "task " + task + "'s newest change is not merged into the trunk, so nothing here can "
          "say it is done \u2014 a person closes the issue on its page if it was finished another way"));
  }
  // Read before the first write: its closed flag and its labels decide which of the calls below
  // are needed at all.
  auto issue = read_issue(task);
  if (!issue) return err(std::move(issue.error()));

  const ManagedLabel* add = nullptr;
  std::vector<const ManagedLabel*> remove;
  // Only Done turns this on, so any other accepted state reopens an issue that was closed.
  bool closed = false;
  switch (state) {
    case TaskState::NotStarted: remove = {&kInProgress, &kNeedsDecision}; break;
    case TaskState::InProgress: add = &kInProgress; remove = {&kNeedsDecision}; break;
    // Both states end in the same label. What tells them apart on the issue is the state name in
    // the comment posted below.
    case TaskState::WaitingForPerson:
    case TaskState::Paused: add = &kNeedsDecision; remove = {&kInProgress}; break;
    case TaskState::Done: remove = {&kInProgress, &kNeedsDecision}; closed = true; break;
    case TaskState::BeingChecked:
    case TaskState::ReadyToPublish:
      return err(TaskError::unsupported(
          "being-checked and ready-to-publish are not set by hand here \u2014 they are what the "
          "change offered for the task says; offer one, or record a verdict on it"));
  }

  const std::string n = std::to_string(issue->number);
  auto commented = gh_.comment(sys::GhItem::Issue, n, slug_, state_comment(state, reason));
  if (!commented) return err(TaskError::ask_failed(commented.error().text()));
  if (issue->closed != closed) {
    auto moved = gh_.set_issue_open(n, slug_, !closed);
    if (!moved) return err(TaskError::ask_failed(moved.error().text()));
  }

  // Only real differences are sent. Pausing an issue labelled in-progress adds needs-decision and
  // removes in-progress; doing it again leaves both lists empty, and the label call is skipped.
  std::vector<std::string> adding, removing;
  if (add && !issue->has_label(add->name)) adding.emplace_back(add->name);
  for (const ManagedLabel* label : remove) {
    if (issue->has_label(label->name)) removing.emplace_back(label->name);
  }
  if (adding.empty() && removing.empty()) return Unit{};
  auto edited = gh_.edit_issue_labels(n, slug_, adding, removing);
  if (edited) return Unit{};
  // A repository that never had the label: make it once and try again.
  const std::string missing = "'" + std::string(add ? add->name : "") + "' not found";
  // gh's message is recognised by its ending, for instance "'in-progress' not found". When no
  // label is being added, or the message ends otherwise, creating a label would not help and the
  // error is passed on as it came.
  std::string said = edited.error().text();
  if (!add || !text::trim_end(said).ends_with(missing))
    return err(TaskError::ask_failed(std::move(said)));
  auto made = gh_.create_label(add->name, slug_, add->description, add->colour, true);
  if (!made) return err(TaskError::ask_failed(made.error().text()));
  // One retry with the same lists; a second failure is returned without another attempt.
  auto again = gh_.edit_issue_labels(n, slug_, adding, removing);
  if (!again) return err(TaskError::ask_failed(again.error().text()));
  return Unit{};
}

// Writes nothing. The task is still checked first, so an unusable id gets its own error instead of
// being told that markings are unsupported.
TaskResult<Unit> GithubProvider::set_marking(const std::string& task, Marking, bool) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  return err(TaskError::unsupported(
      "a marking is a person's, and every call here is made as the one account this session is "
      "signed in as \u2014 so nothing here can tell a member from a person. Put it on from the "
      "task's own page; this reads it back."));
}

// Refuses in the same way as set_marking. Only the blocked task's id is checked; the id of the
// blocking one is not looked at.
TaskResult<Unit> GithubProvider::set_blocked_by(const std::string& task, const std::string&, bool) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  return err(TaskError::unsupported(
      "nothing here says that one task is blocked by another, so this would be recorded nowhere "
      "and read by nothing. Say it on the task instead."));
}

// The author is appended in the form split_by_paragraph can take off again, so the comment can
// later be shown under the member's name and not the signed-in account's.
TaskResult<Unit> GithubProvider::add_note(const std::string& task, const std::string& text,
                                          const Actor& author) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  auto out = gh_.comment(sys::GhItem::Issue, std::to_string(*n), slug_, append_by_paragraph(text, author));
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  return Unit{};
}

// A remark is an ordinary issue comment tied to one commit. It is posted only if that commit
// belongs to a change on one of the task's pull requests.
TaskResult<Unit> GithubProvider::add_remark(const std::string& task, const std::string& commit,
                                            const std::string& text, const Actor& author) {
  auto pulls = task_pull_requests(task);
  if (!pulls) return err(std::move(pulls.error()));
  // Ids are compared as whole strings, so a shortened id does not match the full one and is
  // answered as missing.
  bool known = std::any_of(pulls->prs.begin(), pulls->prs.end(), [&](const PullRequest& pr) {
    auto changes = pull_request_changes(pr);
    return std::any_of(changes.begin(), changes.end(),
                       [&](const Change& c) { return c.commit == commit; });
  });
  if (!known) return err(TaskError::missing("no change at " + commit + " on task " + task));
  // The "Re:" paragraph goes in before the "By:" paragraph is appended. The order matters, because
  // split_by_paragraph recognises the author only in the last paragraph.
  auto out = gh_.comment(sys::GhItem::Issue, std::to_string(pulls->number), slug_,
                                  append_by_paragraph(text + "\n\nRe: " + commit, author));
  if (!out) return err(TaskError::ask_failed(out.error().text()));
  return Unit{};
}

// The claim is named after the issue, issue-42 for issue 42; release and take_over build the same
// name, so the three must stay in step. Finding the task held by someone else is a normal outcome
// that carries the holder, and only a failed attempt is an error.
TaskResult<ClaimOutcome> GithubProvider::claim(const std::string& task, const Actor& claimer) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  ClaimTake take = take_claim(git_, "issue-" + std::to_string(*n), now_, claimer.id,
                              claimer.role, false);
  switch (take.kind) {
    case ClaimTake::Kind::Mine:
      return ClaimOutcome{true, std::nullopt};
    case ClaimTake::Kind::Held:
      return ClaimOutcome{false, ClaimHolder{task, claim_assignee(take.blob), take.blob.at}};
    case ClaimTake::Kind::Failed:
      break;
  }
  return err(TaskError::ask_failed(std::move(take.text)));
}

// Drops the claim stored under the issue's name. A failure is reported with the helper's own text.
TaskResult<Unit> GithubProvider::release(const std::string& task) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  auto deleted = delete_origin_claim(git_, "issue-" + std::to_string(*n), false);
  if (!deleted) return err(TaskError::ask_failed(std::move(deleted.error())));
  return Unit{};
}

// The helper gets the current time and the claim timeout to judge whether the claim is stale. Its
// answer is a text meant for a command line, so the kind of error has to be worked out from the
// wording.
TaskResult<Unit> GithubProvider::take_over(const std::string& task, const Actor& holder) {
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  ReleaseAnswer answer = release_claim_stale(runner_, git_, repo_name_,
                                             "issue-" + std::to_string(*n), now_, claim_timeout_,
                                             holder);
  if (!answer.failed) return Unit{};
  std::string_view why = answer.err;
  while (why.ends_with('\n')) why.remove_suffix(1);
  while (why.starts_with("qmr: ")) why.remove_prefix(5);
  // The wording decides the kind: a text containing "could not" is an ask that failed, anything
  // else a refusal. Rewording the helper's messages can therefore change what callers see.
  if (why.find("could not") != std::string_view::npos)
    return err(TaskError::ask_failed(std::string(why)));
  return err(TaskError::refused(std::string(why)));
}

// The pull request is offered first and the label comes off last. If reading the issue or editing
// the label fails, the caller gets an error although the change is already offered and in-progress
// may still be on the issue.
TaskResult<Request> GithubProvider::submit(const std::string& task, const Change& change,
                                           const Actor& author, const std::optional<Actor>& asked) {
  auto id = open_pull_request(task, change, author, asked, true);
  if (!id) return err(std::move(id.error()));
  auto issue = read_issue(task);
  if (!issue) return err(std::move(issue.error()));
  // From now on the offered pull request says where the task stands.
  if (issue->has_label(kInProgress.name)) {
    auto out = gh_.edit_issue_labels(std::to_string(issue->number), slug_, {},
                                     {std::string(kInProgress.name)});
    if (!out) return err(TaskError::ask_failed(out.error().text()));
  }
  return Request{std::move(*id), task, change, asked};
}

// Goes through the same open_pull_request as submit, but asks no member, passes false for the last
// flag and leaves the issue's labels alone.
TaskResult<Unit> GithubProvider::record(const std::string& task, const Change& change,
                                        const Actor& author) {
  auto id = open_pull_request(task, change, author, std::nullopt, false);
  if (!id) return err(std::move(id.error()));
  return Unit{};
}

// Goes by the signed-in login and ignores the actor passed in, because the forge files the review
// under that account. A review is sent only once the names involved are known and the login
// differs from them.
TaskResult<Unit> GithubProvider::verdict(const std::string& request, Verdict verdict,
                                         const std::string& text, const Actor&) {
  auto number = whole_number(request);
  if (!number) return err(request_not_found(request));
  auto pr = read_pull_request(request);
  if (!pr) return err(std::move(pr.error()));
  auto login = signed_in_login();
  if (!login) return err(std::move(login.error()));
  // Has to come before the comparison below: an empty name never equals a real one, so the test
  // for an own change would pass without having compared anything.
  if (text::trim(pr->author).empty() || login->empty())
    return err(request_refusal(
        "nothing here can say who offered the change as request " + request +
            ", so nothing can say whether a verdict on it would be your own \u2014 it has to be "
            "offered again by a member that can be named",
        "task-change-unattributable", request));
  // Whoever offered the commit can be someone other than the account that opened the pull request,
  // so both are compared. With no "Offered at" line only the author is left to compare; a line
  // that names no account is refused.
  const std::optional<std::string> offerer = offered_by(pr->body);
  if (has_offered_line(pr->body) && !offerer)
    return err(request_refusal(
        "the 'Offered at' line on request " + request +
            " names no account, so nothing says who offered the change standing on it \u2014 "
            "offer it again with 'qmr task submit', which writes the line",
        "task-offered-without-attribution", request));
  if (*login == pr->author || (offerer && *login == *offerer)) return err(not_your_own(request));

  // A request for changes always says why; an approval only when there is something to say.
  const bool changes = verdict == Verdict::Changes;
  std::optional<std::string> body;
  if (changes || !text::is_blank(text)) body = text;
  auto out = gh_.review(std::to_string(*number), slug_,
                        changes ? sys::GhReview::RequestChanges : sys::GhReview::Approve, body);
  if (out) return Unit{};
  std::string said = out.error().text();
  // GitHub itself refuses a review of one's own pull request. Its wording is matched in lower
  // case, so that answer becomes the same refusal as the check above.
  const std::string lower = text::ascii_lower(said);
  if (lower.find("own pull request") != std::string::npos ||
      lower.find("your own") != std::string::npos)
    return err(not_your_own(request));
  return err(TaskError::ask_failed(std::move(said)));
}

// Makes the offered commit available in the local repository under a ref named after the request.
// The network is used only when the commit is not there yet, and the last member of the result
// says whether a fetch was needed.
TaskResult<Fetched> GithubProvider::fetch_change(const std::string& request) {
  auto req = pull_request_as_request(request);
  if (!req) return err(std::move(req.error()));
  const Change& change = req->change;
  // Both come from the pull request: they reach git only in forms git cannot misread.
  if (!looks_like_commit_id(change.commit))
    return err(TaskError::refused("request " + request + " offers " + quote_value(change.commit) +
                                  ", which is not a commit id \u2014 the change has to be "
                                  "offered again"));
  if (!valid_branch_name(change.branch))
    return err(TaskError::refused("request " + request + " is on the branch " +
                                  quote_value(change.branch) +
                                  ", which is not a branch name git accepts"));
  const std::string local_ref = "refs/changes/" + request;
  // A git that cannot be started holds nothing: the fetch then says why.
  auto present = [&] {
    // The ^{commit} suffix makes git resolve the id to a commit, so the id of a blob or a tree
    // does not count as present.
    auto has = git_.has_object(change.commit + "^{commit}");
    return has && *has;
  };
  bool arrived = false;
  if (!present()) {
    auto fetched = git_.fetch_refs("origin", {change.branch});
    if (!fetched) return err(TaskError::ask_failed(said(std::move(fetched.error()))));
    arrived = true;
    // The fetch brings what the branch holds now. If it was rebased after the offer, the fetch
    // succeeds and the offered commit can still be missing, which is why it is looked for again.
    if (!present())
      return err(TaskError::coded(make_refusal(
          "branch " + change.branch + " does not carry " + change.commit +
              ", which is what request " + request +
              " offered \u2014 the branch has moved, and the change has to be offered again",
          "task-branch-moved", {{"request", request}, {"branch", change.branch}})));
  }
  // Done even when nothing was fetched. The ref keeps the commit reachable, so git's garbage
  // collection will not drop it once the branch moves on or is deleted.
  auto updated = git_.set_ref(local_ref, change.commit);
  if (!updated) return err(TaskError::ask_failed(said(std::move(updated.error()))));
  return Fetched{change, local_ref, arrived};
}

// The gate names the approved commit, and the rest looks for the pull request that offered exactly
// that one. The outcomes are tried in order: already in the trunk at that commit, still open and
// to be merged, merged at another head, and no longer there.
TaskResult<Unit> GithubProvider::integrate(const std::string& task) {
  auto approved = integrate_gate(*this, task);
  if (!approved) return err(std::move(approved.error()));
  const std::string& commit = approved->commit;
  auto n = issue_number(task);
  if (!n) return err(std::move(n.error()));
  auto list = pull_request_list();
  if (!list) return err(std::move(list.error()));
  std::vector<PullRequest> candidates;
  for (PullRequest& pr : prs_closing(*n, *list)) {
    // A pull request stands for the commit in its "Offered at" line, or for its head when no
    // usable line exists. One offered at A whose head has moved to B is a candidate for A and not
    // for B.
    if (!pr.draft && offered_at(pr.body).value_or(pr.head_commit) == commit)
      candidates.push_back(std::move(pr));
  }
  auto trunk = trunk_branch();
  if (!trunk) return err(std::move(trunk.error()));
  auto in_trunk = [&](const PullRequest& pr) { return pr.merged && pr.base_branch == *trunk; };

  // A squash merge already made of the approved commit: nothing is left to do.
  for (const PullRequest& pr : candidates) {
    if (in_trunk(pr) && pr.head_commit == commit) return Unit{};
  }
  const PullRequest* open = nullptr;
  const PullRequest* merged = nullptr;
  // Candidates run in ascending number and a later hit replaces an earlier one, so the highest
  // number wins for each pointer. Both point into candidates, which must not change from here on.
  for (const PullRequest& pr : candidates) {
    if (pr.open) open = &pr;
    if (in_trunk(pr)) merged = &pr;
  }
  if (open) {
    // The head of an open candidate may differ from the approved commit, since only the offered
    // commit was matched. That is why the commit is handed over together with the number.
    auto out = gh_.squash_merge(std::to_string(open->number), slug_, commit);
    if (!out) return err(TaskError::ask_failed(out.error().text()));
    return Unit{};
  }
  // Reached when the "Offered at" line names the approved commit but the pull request was merged
  // with a different head.
  if (merged)
    return err(TaskError::coded(make_refusal(
        "task " + task + "'s change went into the trunk at " + merged->head_commit +
            ", which is not the commit that was approved (" + commit +
            ") \u2014 what went in was not checked; a person has to look at the trunk",
        "task-merged-unchecked", {{"id", task}})));
  return err(TaskError::coded(make_refusal(
      "the change of task " + task + " that was approved (" + commit +
          ") is no longer open on the forge \u2014 offer it again",
      "task-change-not-open", {{"id", task}})));
}

}  // namespace qmr
