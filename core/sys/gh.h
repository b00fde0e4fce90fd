#pragma once
// The gh port: every question qmr asks GitHub's command-line client goes through here,
// one operation for each (login state, the repository, labels, issues, comments, pull
// requests, environments, searches). An operation's words are gh's exactly as the tool
// has always sent them; its answer is gh's standard output as text, or one error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sys/program_error.h"
#include "core/sys/runner.h"

namespace qmr::sys {

// Why a gh command failed; the app's snapshot tells gh's refusals apart by the code and
// the whole standard error.
struct GhError : ProgramError {
  // One sentence for every way it fails: "gh is not installed", "gh: <system error>",
  // gh's first line of standard error, or "gh exited <code>" when it said nothing.
  std::string text() const;
};

template <class T>
using GhResult = Result<T, GhError>;

// What a number names on GitHub.
enum class GhItem : uint8_t { Issue, PullRequest };

// A pull-request review's verdict.
enum class GhReview : uint8_t { Approve, RequestChanges };

// gh reached through a Runner, run in `folder` when one is given (gh then finds the
// repository from that checkout where no "-R <owner>/<name>" names it).
class Gh {
 public:
  explicit Gh(const Runner& runner, Cwd folder = std::nullopt)
      : runner_(runner), folder_(std::move(folder)) {}

  // `--version`: both streams as the runner's text helpers give them, whatever the code.
  Result<Output, RunError> version() const;

  // Login state.
  // `auth token`, its output never read: whether gh can hand out a token.
  GhResult<Unit> has_token() const;
  // `auth status`.
  GhResult<std::string> auth_status() const;
  // `api user`: the signed-in account's login, and its numeric id.
  GhResult<std::string> login() const;
  GhResult<std::string> account_id() const;

  // `repo view`: the folder's repository as "<owner>/<name>".
  GhResult<std::string> repo_slug() const;

  // Labels: the names, one a line (at most `limit`), of `repo`'s or else the folder's
  // repository; a new label (`replace` updates one of that name instead of failing).
  GhResult<std::string> label_names(const std::optional<std::string>& repo, int limit) const;
  GhResult<Unit> create_label(std::string_view name, const std::optional<std::string>& repo,
                              std::string_view description, std::string_view colour,
                              bool replace) const;

  // Issues, numbered as GitHub numbers them; `fields` and `jq` say what comes back.
  GhResult<std::string> view_issue(std::string_view number, const std::optional<std::string>& repo,
                                   std::string_view fields, std::string_view jq) const;
  GhResult<std::string> list_issues(std::string_view repo, std::string_view state,
                                    std::string_view limit, std::string_view fields,
                                    std::string_view jq) const;
  // The new issue's URL.
  GhResult<std::string> create_issue(std::string_view repo, std::string_view title,
                                     std::string_view body) const;
  // A comment on an issue or on a pull request (GitHub numbers both alike).
  GhResult<Unit> comment(GhItem item, std::string_view number,
                         const std::optional<std::string>& repo, std::string_view body) const;
  // `issue close` or `issue reopen`.
  GhResult<Unit> set_issue_open(std::string_view number, std::string_view repo, bool open) const;
  // Labels added, then labels taken off, in one edit.
  GhResult<Unit> edit_issue_labels(std::string_view number, std::string_view repo,
                                   const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) const;

  // Pull requests: of `repo` in a state (a search narrowing them), the open ones of `repo`,
  // and the open ones whose head is `branch` in the folder's repository.
  GhResult<std::string> list_pull_requests(std::string_view repo, std::string_view state,
                                           std::string_view limit, std::string_view fields,
                                           std::string_view jq,
                                           const std::optional<std::string>& search = std::nullopt) const;
  GhResult<std::string> open_pull_requests(std::string_view repo, std::string_view fields,
                                           std::string_view limit, std::string_view jq) const;
  GhResult<std::string> branch_pull_requests(std::string_view branch, std::string_view fields,
                                             std::string_view jq) const;
  GhResult<std::string> view_pull_request(std::string_view number, std::string_view repo,
                                          std::string_view fields, std::string_view jq) const;
  // The new pull request's URL; a draft unless `draft` is false.
  GhResult<std::string> create_pull_request(std::string_view repo, bool draft, std::string_view head,
                                            std::string_view base, std::string_view title,
                                            std::string_view body) const;
  GhResult<Unit> edit_pull_request(std::string_view number, std::string_view repo,
                                   std::string_view title, std::string_view body) const;
  // A draft marked ready for review.
  GhResult<Unit> mark_ready(std::string_view number, std::string_view repo) const;
  // A squash merge that deletes the branch, only while its head is `head_commit`.
  GhResult<Unit> squash_merge(std::string_view number, std::string_view repo,
                              std::string_view head_commit) const;
  GhResult<Unit> review(std::string_view number, std::string_view repo, GhReview verdict,
                        const std::optional<std::string>& body) const;

  // Deployment environments of "<owner>/<name>": one's settings as JSON, and one created
  // or replaced with the JSON `body`.
  GhResult<std::string> environment(std::string_view slug, std::string_view name) const;
  GhResult<Unit> put_environment(std::string_view slug, std::string_view name,
                                 std::string_view body) const;

  // `search <words>`: issues or pull requests across repositories (the words begin with
  // which of them).
  GhResult<std::string> search(const Args& words) const;

 private:
  GhResult<std::string> run(Args words, std::optional<std::string_view> input = std::nullopt,
                            Keep keep = Keep::Text) const;
  const Runner& runner_;
  Cwd folder_;
};

}  // namespace qmr::sys
