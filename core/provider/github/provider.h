#pragma once
// The task board kept on GitHub: a task is an issue of origin's repository, a note an
// issue comment, a change a pull request whose body says "Closes #N", a verdict a
// pull-request review, and a claim a ref refs/claims/issue-N on origin. Every question
// goes to gh (with -R <owner>/<name>) or to git in the checkout; nothing is remembered
// between operations, so each one asks again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/github/records.h"
#include "core/provider/github_wire.h"
#include "core/sys/gh.h"
#include "core/sys/git.h"
#include "core/task/provider.h"

namespace qmr {

class GithubProvider final : public TaskProvider {
 public:
  explicit GithubProvider(GithubProviderConfig config);

  TaskResult<std::vector<Task>> list_tasks(const ListFilter& filter) override;
  TaskResult<Task> show_task(const std::string& task) override;
  TaskResult<Actor> who() override;
  TaskResult<Task> create_task(const std::string& title, const std::string& description,
                               const Actor& author) override;
  TaskResult<Unit> set_state(const std::string& task, TaskState state,
                             const std::string& reason) override;
  TaskResult<Unit> set_marking(const std::string& task, Marking marking, bool on) override;
  TaskResult<Unit> set_blocked_by(const std::string& task, const std::string& blocker,
                                  bool on) override;
  TaskResult<std::vector<Note>> notes(const std::string& task) override;
  TaskResult<std::vector<Move>> moves(const std::string& task) override;
  TaskResult<Unit> add_note(const std::string& task, const std::string& text,
                            const Actor& author) override;
  TaskResult<Unit> add_remark(const std::string& task, const std::string& commit,
                              const std::string& text, const Actor& author) override;
  TaskResult<ClaimOutcome> claim(const std::string& task, const Actor& claimer) override;
  TaskResult<ClaimHolder> claim_holder(const std::string& task) override;
  TaskResult<Unit> release(const std::string& task) override;
  TaskResult<Unit> take_over(const std::string& task, const Actor& holder) override;
  TaskResult<std::vector<Change>> changes(const std::string& task) override;
  TaskResult<Request> submit(const std::string& task, const Change& change,
                             const Actor& author, const std::optional<Actor>& asked) override;
  TaskResult<Unit> record(const std::string& task, const Change& change,
                          const Actor& author) override;
  TaskResult<Request> request(const std::string& request) override;
  TaskResult<std::vector<Request>> requests(const std::string& task) override;
  TaskResult<Standing> standing(const std::string& request) override;
  TaskResult<Unit> verdict(const std::string& request, Verdict verdict, const std::string& text,
                           const Actor& author) override;
  TaskResult<Fetched> fetch_change(const std::string& request) override;
  TaskResult<Trunk> trunk() override;
  TaskResult<Unit> integrate(const std::string& task) override;
  TaskResult<SyncOutcome> sync() override;
  TaskResult<std::vector<Concern>> concerns() override;
  Supports supports() override;

 private:
  struct TaskPulls {
    uint64_t number = 0;
    std::vector<github::PullRequest> prs;
  };

  // gh's answer, with its "does not exist" answers turned into NotFound naming `name`.
  static TaskResult<std::string> gh_not_found(const std::string& name, sys::GhResult<std::string> out);
  // The login gh is signed in as, possibly empty.
  TaskResult<std::string> signed_in_login() const;
  TaskResult<std::string> signed_in_login_not_empty() const;
  // The task id read as an issue number that GitHub knows.
  TaskResult<uint64_t> issue_number(const std::string& task) const;
  TaskResult<github::IssueRecord> read_issue(const std::string& task) const;
  TaskResult<std::vector<github::IssueRecord>> list_issues(const std::string& state,
                                                          const std::string& limit) const;
  // Open pull requests (fewer than 1000), then up to 100 closed ones.
  TaskResult<std::vector<github::PullRequest>> pull_request_list() const;
  TaskResult<github::PullRequest> read_pull_request(const std::string& request) const;
  TaskResult<Request> pull_request_as_request(const std::string& request) const;
  TaskResult<TaskPulls> task_pull_requests(const std::string& task) const;
  TaskResult<std::string> open_pull_request(const std::string& task, const Change& change,
                                            const Actor& author,
                                            const std::optional<Actor>& asked, bool asking) const;
  TaskResult<std::string> trunk_branch() const;

  ClaimTimeout claim_timeout_;
  std::string slug_;
  std::string repo_name_;
  std::string checkout_;
  TimePoint now_;
  const Runner& runner_;
  std::shared_ptr<const sys::Git> git_owner_;
  const sys::Git& git_;
  sys::Gh gh_;
};

namespace github {

// The changes one pull request carries: the offered one, then a recorded later commit.
std::vector<Change> pull_request_changes(const PullRequest& pr);

// The refusals several operations share.
TaskError too_many_open(std::string_view what);
TaskError request_not_found(const std::string& request);

}  // namespace github

}  // namespace qmr
