// The built qmr's task command on a project whose board is on GitHub: gh is a fake that
// answers call by call and keeps each call's words; origin is a local bare repository
// reached through a fake ssh under the GitHub address, so claims travel for real and
// nothing leaves the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/provider/github/records.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::FakeGhSeq;
using testing::Isolated;
using testing::RunResult;

namespace fs = std::filesystem;

// Each test scripts gh's replies by call number, runs one qmr task command in a scratch project,
// then compares the exit code, the printed text and the exact arguments gh was given. The helpers
// below build both sides of that exchange: records shaped like the output of gh's --jq filters,
// and the argument lists qmr is expected to send. The fixture adds a real git project with an
// origin, so refs can be checked with plain git. Call numbers are part of what is tested: a
// command that asks one question more or less shifts every later answer, so the numbers have to be
// updated with it.
const std::string kSlug = "octo/app";

// One record starts with \x1e, has \x1f between its fields and ends in a newline, so {"a", "b"}
// becomes \x1e a \x1f b \n. Line breaks inside a field, as in the issue bodies, therefore do not
// end the record. Nothing is escaped, so a field must not contain either separator.
std::string fields(const std::vector<std::string>& f) {
  std::string line = "\x1e";
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\x1f" : "") + f[i];
  return line + "\n";
}

// The GitHub account in the record is always octo, while the default body ends in "By: ann". The
// two differ so that a test can tell which one qmr reports as the author.
std::string issue(const std::string& n, const std::string& state, const std::string& labels,
                  const std::string& body = "Do it.\n\nBy: ann") {
  return fields({n, "Task " + n, body, state, labels, "octo", "2026-08-01T00:00:00Z",
                 "2026-09-01T00:00:00Z", ""});
}

// A list answers with an array, hence the ".[] | " before the filter; issue_view gets a single
// object and uses the same filter bare.
std::vector<std::string> issue_list(const std::string& state, const std::string& limit) {
  return {"issue", "list", "-R", kSlug, "--state", state, "--limit", limit, "--json",
          std::string(github::kIssueFields), "--jq", ".[] | " + github::kIssueFilter};
}
std::vector<std::string> pr_list(const std::string& state, const std::string& limit) {
  return {"pr", "list", "-R", kSlug, "--state", state, "--limit", limit, "--json",
          std::string(github::kPrFields), "--jq", ".[] | " + github::kPrFilter};
}
std::vector<std::string> issue_view(const std::string& n) {
  return {"issue", "view", n, "-R", kSlug, "--json", std::string(github::kIssueFields), "--jq",
          github::kIssueFilter};
}

class GithubTaskCli : public ::testing::Test {
 protected:
  // The order matters: fs::canonical needs the directory to exist, and the push needs a commit on
  // main and the fake ssh in place. The bare repository lies at octo/app.git under the folder
  // given as FAKE_SSH_ROOT, which matches the path in the remote's address.
  GithubTaskCli() {
    testing::install_fake(iso_, "fake-ssh", "ssh");
    const std::string origin = iso_.path("remote/octo/app.git");
    testing::make_dirs(origin);
    testing::init_bare(iso_, origin);
    testing::make_dirs(iso_.path("app"));
    project_ = fs::canonical(iso_.path("app")).string();
    testing::init_repo(iso_, project_);
    testing::commit_file(iso_, project_, "AGENTS.md", "# App\n\nprovider: github\ntrunk: main\n",
                         "start");
    git({"remote", "add", "origin", "git@github.com:octo/app.git"});
    git({"push", "-q", "origin", "main"});
  }

  EnvChanges env() const {
    EnvChanges e = gh_.env();
    e.push_back({"FAKE_SSH_ROOT", iso_.path("remote")});
    e.push_back({"QMR_ACTOR", "ann"});
    return e;
  }

  // The extra variables go after the defaults, so a test can pass its own QMR_ACTOR or PATH to
  // stand in for the usual one.
  RunResult task(std::vector<std::string> args, EnvChanges extra = {}) {
    args.insert(args.begin(), "task");
    EnvChanges e = env();
    e.insert(e.end(), extra.begin(), extra.end());
    return iso_.qmr(args, project_, std::nullopt, e);
  }

  // git in the project, able to reach origin.
  std::string git(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    // Only the first line of the output is returned, without its newline; that is enough for an
    // object id, and silent commands give an empty string.
    args.insert(args.begin(), {"git", "-C", project_});
    RunResult r = iso_.run(args, std::nullopt, input, env());
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // A claim on origin, as another session took it.
  void claim_on_origin(const std::string& name, const std::string& blob) {
    // The blob is written into the project's object store and pushed by its id, so the claim ref
    // points straight at a blob with no commit around it.
    std::string id = git({"hash-object", "-w", "--stdin"}, blob);
    git({"push", "-q", "origin", id + ":refs/claims/" + name});
  }

  // Reads the bare repository directly and returns the content untrimmed, so a test can check how
  // the blob ends.
  std::string origin_blob(const std::string& ref) {
    RunResult r = iso_.run({"git", "-C", iso_.path("remote/octo/app.git"), "cat-file", "blob", ref});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  // gh_ is built from iso_, so iso_ has to stay declared before it.
  Isolated iso_;
  FakeGhSeq gh_{iso_};
  std::string project_;
};

TEST_F(GithubTaskCli, ListAndShowReadIssuesPullRequestsAndClaims) {
  claim_on_origin("issue-13", "claim 2026-09-20T00:00:00Z app-developer-q7x9 developer");
  // Issue 13 is in both the open and the closed answer, yet the list shows it once and as
  // in-progress: the open copy wins.
  gh_.answer(1, issue("12", "OPEN", "") + issue("13", "OPEN", "in-progress"));
  gh_.answer(2, issue("13", "CLOSED", "") + issue("4", "CLOSED", ""));
  // Issue 12 has no label; it becomes being-checked because this open pull request says "Closes
  // #12" and carries an "Offered at" line.
  gh_.answer(3, fields({"5", "feature", "c1c1c1c1c1", "Add it", "Closes #12\n\nOffered at c1c1c1c1c1 by dev",
                        "OPEN", "", "", "dev", "false", "main", ""}));
  gh_.answer(4, "");
  RunResult r = task({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "#12   being-checked      Task 12\n"
            "#13   in-progress        Task 13  \u2014 app-developer-q7x9 (developer)\n"
            "#4    done               Task 4\n");
  EXPECT_EQ(gh_.calls(), 4);
  EXPECT_EQ(gh_.words(1), issue_list("open", "1000"));
  EXPECT_EQ(gh_.words(2), issue_list("closed", "100"));
  EXPECT_EQ(gh_.words(3), pr_list("open", "1000"));
  EXPECT_EQ(gh_.words(4), pr_list("closed", "100"));

  // Nothing is remembered between questions: show asks again for each part it shows.
  gh_.reset();
  const std::string pr = fields({"5", "feature", "c1c1c1c1c1", "Add it",
                                 "Closes #13\n\nOffered at c1c1c1c1c1 by dev", "OPEN", "", "",
                                 "dev", "true", "main", ""});
  gh_.answer(1, issue("13", "OPEN", "in-progress"));
  gh_.answer(2, pr);
  // Calls 3 and 7 are given no answer here, and the command still has to succeed. Calls 5 and 6
  // get the same issue and pull request as calls 1 and 2.
  gh_.answer(4, "13\n");
  gh_.answer(5, issue("13", "OPEN", "in-progress"));
  gh_.answer(6, pr);
  // The first comment is shown under bob, from its "By:" line, and not under octo. The second
  // starts with the **[qmr]** mark of a state change and is left out of the notes.
  gh_.answer(8, fields({"octo", "2026-09-02T00:00:00Z", "Seen it.\n\nBy: bob"}) +
                    fields({"octo", "2026-09-03T00:00:00Z", "**[qmr]** in-progress:"}));
  r = task({"show", "13"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The holder and the "since" time come from the claim blob on origin, the rest from gh's
  // answers.
  EXPECT_EQ(r.out,
            "#13  in-progress  Task 13\n"
            "author:   ann\n"
            "created:  2026-08-01T00:00:00Z\n"
            "held by:  app-developer-q7x9 (developer) since 2026-09-20T00:00:00Z\n"
            "\n"
            "description:\n"
            "  Do it.\n"
            "\n"
            "changes:\n"
            "  feature @ c1c1c1c1c1  Add it\n"
            "\n"
            "notes:\n"
            "  2026-09-02T00:00:00Z  bob: Seen it.\n");
  EXPECT_EQ(gh_.calls(), 8);
  EXPECT_EQ(gh_.words(1), issue_view("13"));
  EXPECT_EQ(gh_.words(4),
            (std::vector<std::string>{"issue", "view", "13", "-R", kSlug, "--json", "number", "--jq", ".number"}));
  EXPECT_EQ(gh_.words(8), (std::vector<std::string>{"issue", "view", "13", "-R", kSlug, "--json",
                                                    "comments", "--jq", github::kCommentFilter}));
}

TEST_F(GithubTaskCli, WritesGoToGithubAndClaimsToOrigin) {
  gh_.answer(1, "https://github.com/octo/app/issues/42\n");
  // The 42 at the end of the returned address is the new task's id. The title in this answer
  // differs from the one passed in, so the output shows that qmr prints the issue as read back.
  gh_.answer(2, issue("42", "OPEN", "", "Find the leak.\n\nBy: ann"));
  RunResult r = task({"new", "Fix the leak", "--description", "Find the leak."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "#42   not-started        Task 42\n");
  EXPECT_EQ(gh_.words(1), (std::vector<std::string>{"issue", "create", "-R", kSlug, "--title",
                                                    "Fix the leak", "--body",
                                                    "Find the leak.\n\nBy: ann"}));

  gh_.reset();
  gh_.answer(1, issue("42", "OPEN", "in-progress"));
  r = task({"state", "42", "paused", "--reason", "waiting for the key", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":\"42\",\"outcome\":\"state-set\",\"state\":\"paused\"}\n");
  EXPECT_EQ(gh_.calls(), 3);
  // The reason goes out as a marked comment before the labels change. On GitHub, paused is the
  // label needs-decision, and the label of the old state comes off in the same edit.
  EXPECT_EQ(gh_.words(2), (std::vector<std::string>{"issue", "comment", "42", "-R", kSlug, "--body",
                                                    "**[qmr]** paused: waiting for the key"}));
  EXPECT_EQ(gh_.words(3), (std::vector<std::string>{"issue", "edit", "42", "-R", kSlug, "--add-label",
                                                    "needs-decision", "--remove-label", "in-progress"}));

  // The claim is a ref on origin; a second claimer finds it held.
  gh_.reset();
  gh_.answer(1, "42\n");
  r = task({"claim", "42"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "task 42 is yours\n");
  const std::string blob = origin_blob("refs/claims/issue-42");
  EXPECT_TRUE(blob.starts_with("claim 20")) << blob;
  // A person's claim ends with the name alone, with no role after it and no newline.
  EXPECT_TRUE(blob.ends_with(" ann")) << blob;
  gh_.reset();
  gh_.answer(1, "42\n");
  r = task({"claim", "42"}, {{"QMR_ACTOR", "bob"}});
  EXPECT_EQ(r.code, 1) << r.err;
  // A claim that is already held exits with 1, but the answer is on standard output, not among the
  // errors.
  EXPECT_TRUE(r.out.starts_with("task 42 is held by ann since 20")) << r.out;
}

TEST_F(GithubTaskCli, WhenGhFailsOrIsMissing) {
  // gh's own message about an unresolved number is turned into qmr's "not found", while an exit
  // code without a message, as below, is reported as "could not ask".
  gh_.answer(1, "", 1, "GraphQL: Could not resolve to an issue or pull request with the number of 99.");
  RunResult r = task({"show", "99"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr: not found: task 99\n");

  gh_.reset();
  gh_.answer(1, "", 4);
  r = task({"who", "--json"});
  EXPECT_EQ(r.code, 1);
  // With --json the error is also JSON on standard output, and standard error stays empty.
  EXPECT_EQ(r.out, "{\"error\":\"could not ask: gh exited 4\"}\n");
  EXPECT_EQ(r.err, "");

  // A search path with git and nothing else: no gh to run.
  const std::string bin = iso_.path("only-git");
  testing::make_dirs(bin);
  ASSERT_EQ(symlink("/usr/bin/git", (bin + "/git").c_str()), 0);
  // Replacing PATH hides the fake gh as well.
  r = task({"list"}, {{"PATH", bin}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr: could not ask: gh is not installed\n");
}

// The offer of a change, its check and its way into the trunk, all through pull requests.
TEST_F(GithubTaskCli, OffersAndVerdictsArePullRequests) {
  git({"checkout", "-q", "-b", "feature"});
  testing::commit_file(iso_, project_, "leak.txt", "fixed\n", "Fix the leak");
  git({"push", "-q", "origin", "feature"});
  git({"checkout", "-q", "main"});
  const std::string sha = git({"rev-parse", "feature"});
  // ann-gh is the account gh names in call 7, and ann is the actor from QMR_ACTOR; the pull
  // request's body records both.
  const std::string offered = "Closes #12\n\nOffered at " + sha + " by ann-gh";
  auto pr = [&](const std::string& state, const std::string& decision, const std::string& reviews) {
    return fields({"42", "feature", sha, "Task 12", offered + "\n\nBy: ann", state, decision, "",
                   "ann-gh", "false", "main", reviews});
  };
  // A review is reviewer, decision, commit, text and time, split by \x1c. The literals are broken
  // up because a hex escape takes in every hex digit after it: "\x1c" followed directly by the A
  // of APPROVED would be read as one longer escape.
  const std::string approved = pr("OPEN", "APPROVED", "rev\x1c" "APPROVED\x1c" + sha + "\x1c" "fine\x1c" "2026-09-21T10:00:00Z");

  gh_.answer(1, issue("12", "OPEN", "in-progress"));
  gh_.answer(4, "12\n");
  gh_.answer(7, "ann-gh\n");
  gh_.answer(8, "https://github.com/octo/app/pull/42\n");
  gh_.answer(9, issue("12", "OPEN", "in-progress"));
  RunResult r = task({"submit", "12", "--branch", "feature", "--commit", "feature"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The request number is 42, from the address returned by call 8, and is separate from task
  // number 12.
  EXPECT_EQ(r.out, "task 12: feature @ " + sha + " is waiting to be checked (request 42)\n");
  EXPECT_EQ(gh_.calls(), 10);
  EXPECT_EQ(gh_.words(8), (std::vector<std::string>{"pr", "create", "-R", kSlug, "--head", "feature",
                                                    "--base", "main", "--title", "Task 12", "--body",
                                                    offered + "\n\nBy: ann"}));
  EXPECT_EQ(gh_.words(10), (std::vector<std::string>{"issue", "edit", "12", "-R", kSlug,
                                                     "--remove-label", "in-progress"}));

  gh_.reset();
  gh_.answer(1, approved);
  r = task({"standing", "42", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"request\":\"42\",\"standing\":\"recorded\",\"verdict\":\"approved\",\"reasons\":"
            "\"fine\",\"by\":{\"id\":\"rev\",\"kind\":\"person\"},\"at\":\"2026-09-21T10:00:00Z\","
            "\"why\":null}\n");

  // ann's own offer: the account gh is signed in as may not check it.
  gh_.reset();
  gh_.answer(1, pr("OPEN", "", ""));
  gh_.answer(2, "ann-gh\n");
  r = task({"verdict", "42", "approved"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmr: the change offered as request 42 is your own \u2014 a verdict on it has to "
                   "come from another member, and asking again will not change that\n");
  // Two calls, the pull request and the signed-in account, so no review was sent.
  EXPECT_EQ(gh_.calls(), 2);
  gh_.reset();
  gh_.answer(1, pr("OPEN", "", ""));
  // QMR_ACTOR is still ann and the body still says "By: ann"; only the signed-in account has
  // changed, and that alone lets the verdict through.
  gh_.answer(2, "rev\n");
  r = task({"verdict", "42", "changes", "--reasons", "the leak is still there"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(gh_.words(3), (std::vector<std::string>{"pr", "review", "42", "-R", kSlug,
                                                    "--request-changes", "--body",
                                                    "the leak is still there"}));

  gh_.reset();
  gh_.answer(1, approved);
  r = task({"fetch", "42"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The fetched change is kept under its request number, at exactly the commit that was offered.
  EXPECT_EQ(git({"rev-parse", "refs/changes/42"}), sha);

  // A person puts the approved change in: the gate, then one merge pinned to the commit.
  gh_.reset();
  for (int n : {1, 4}) gh_.answer(n, issue("12", "OPEN", ""));
  // The approved pull request is the answer to four separate calls, the last of them two calls
  // before the merge.
  for (int n : {2, 5, 7, 9}) gh_.answer(n, approved);
  gh_.answer(8, "12\n");
  r = task({"integrate", "12"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "task 12: the change is in the trunk\n");
  EXPECT_EQ(gh_.calls(), 11);
  // --match-head-commit makes GitHub refuse the merge if the branch has moved past the commit that
  // was approved.
  EXPECT_EQ(gh_.words(11), (std::vector<std::string>{"pr", "merge", "42", "-R", kSlug, "--squash",
                                                     "--delete-branch", "--match-head-commit", sha}));
}

}  // namespace
}  // namespace qmr
