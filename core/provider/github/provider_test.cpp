// The GitHub board against a scripted gh: the exact words of every gh run, the canned
// records it answers, and what each operation makes of them. git answers from a small
// table here (no claims, trunk "main" on origin) unless a test gives other answers.
#include "core/provider/github/provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using github::kCommentFilter;
using github::kIssueFields;
using github::kIssueFilter;
using github::kPrFields;
using github::kPrFilter;
using testing::RunCall;
using testing::ScriptedRunner;

// Checks the GitHub provider from the outside by replacing every program run with a canned answer.
// A test scripts the gh runs it expects, calls one board operation, then compares both the result
// and the runs made, in order. Record builders imitate the separated output of the gh filters, and
// argument builders spell the command lines once for all tests. git is answered from a table by
// its words, and a command not in the table succeeds with no output. Scripts are replaced between
// steps of a test, while the git table and the list of git runs carry on.
const std::string kSlug = "octo/app";
const std::string kCheckout = "/nonexistent/app";
// A fixed clock keeps claim ages stable: with the two-day timeout the cutoff is
// 2026-09-19T14:13:20Z.
const TimePoint kNow = TimePoint(std::chrono::seconds(1790000000));  // 2026-09-21T14:13:20Z
// Pr's default body and head spell this same value out, so the three have to change together. It
// consists of hex digits because the fetch tests need it to pass as a commit id.
const std::string kC1 = "c1c1c1c1c1";
const std::string kC2 = "c2c2c2c2c2";
const Actor kDev{"app-developer-q7x9", "developer"};
const Actor kReviewer{"app-reviewer-k2m4", "reviewer"};

// --- canned records ---

struct Issue {
  uint64_t number = 12;
  std::string state = "OPEN";
  // Several labels are written in one field with commas between them, as in "in-progress,ready".
  std::string labels{};
  std::string body = "What to do.\n\nBy: app-developer-q7x9 (developer)";
  std::string last_tool_comment{};
  // The since filter compares against this time; the creation time is fixed in issue_rec.
  std::string updated = "2026-09-01T00:00:00Z";
};

// Builds one record: a start mark, the fields with a separator between them, and a newline. Three
// fields a, b and c give "\x1ea\x1fb\x1fc\n", and several records are joined by plain
// concatenation.
std::string fields(const std::vector<std::string>& f) {
  std::string line = "\x1e";
  // The separator goes before each field but the first, so an empty field still keeps its place.
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\x1f" : "") + f[i];
  return line + "\n";
}

// Fields are told apart by position alone, so their order has to follow what the issue filter
// prints.
std::string issue_rec(const Issue& i) {
  return fields({std::to_string(i.number), "Task " + std::to_string(i.number), i.body, i.state,
                 i.labels, "octo", "2026-08-01T00:00:00Z", i.updated, i.last_tool_comment});
}

struct Pr {
  uint64_t number = 5;
  // By default the pull request belongs to task 12, the default issue number, and carries an offer
  // with a name.
  std::string body = "Closes #12\n\nOffered at c1c1c1c1c1 by dev";
  std::string state = "OPEN";
  bool draft = false;
  std::string head = "feature";
  // Matches the trunk in the git table. A test that sets another base gets a pull request that
  // open_pull_request does not reuse.
  std::string base = "main";
  std::string author = "dev";
  std::string decision{};
  std::string reviews{};
  // Equal to the offered commit by default; tests set it apart to show which of the two is used.
  std::string head_commit = "c1c1c1c1c1";
};

// The order is the one the pull request filter prints. The empty string holds a place in the
// record and must stay, or the fields after it shift.
std::string pr_rec(const Pr& p) {
  return fields({std::to_string(p.number), p.head, p.head_commit, "Change " + std::to_string(p.number),
                 p.body, p.state, p.decision, "", p.author, p.draft ? "true" : "false", p.base,
                 p.reviews});
}

// One review inside the reviews field, with its own inner separator between the parts.
std::string approval(const std::string& by, const std::string& commit, const std::string& at,
                     const std::string& body = "fine") {
  // The literal is split after \x1c because A is a hex digit: written together, the escape would
  // swallow it and no longer mean the separator.
  return by + "\x1c" "APPROVED\x1c" + commit + "\x1c" + body + "\x1c" + at;
}

// The words of a `git cat-file --batch` run, and what it answers for one blob.
const std::string kCatBatch = "-c core.deltaBaseCacheLimit=8m cat-file --batch";
// Imitates git's batch answer: a header with the object, its type and its size in bytes, then the
// content and a newline. The size is computed so that it always fits the content.
RawOutput batch(const std::string& object, const std::string& content) {
  return {object + " blob " + std::to_string(content.size()) + "\n" + content + "\n", "", 0};
}

// --- expected gh words ---

Args issue_check(const std::string& n) {
  // The short look that issue_number makes. Operations that need only the issue's existence start
  // with it, while those that need the record use issue_view.
  return {"issue", "view", n, "-R", kSlug, "--json", "number", "--jq", ".number"};
}
Args issue_view(const std::string& n) {
  return {"issue", "view", n, "-R", kSlug, "--json", std::string(kIssueFields), "--jq", kIssueFilter};
}
// A list answers with an array, so the filter is prefixed to unwrap it into one record per issue;
// a single view needs no prefix.
Args issue_list(const std::string& state, const std::string& limit) {
  return {"issue", "list", "-R", kSlug, "--state", state, "--limit", limit,
          "--json", std::string(kIssueFields), "--jq", ".[] | " + kIssueFilter};
}
// Listing the pull requests takes two of these, open with limit 1000 and then closed with limit
// 100.
Args pr_list(const std::string& state, const std::string& limit) {
  return {"pr", "list", "-R", kSlug, "--state", state, "--limit", limit,
          "--json", std::string(kPrFields), "--jq", ".[] | " + kPrFilter};
}
Args pr_view(const std::string& n) {
  return {"pr", "view", n, "-R", kSlug, "--json", std::string(kPrFields), "--jq", kPrFilter};
}
const Args kApiUser{"api", "user", "--jq", ".login"};

// One gh run: the words it must get and what it answers.
struct Gh {
  Args words{};
  std::string out{};
  // A nonzero code makes the run fail with the text in err; with no text the error names the code.
  int code = 0;
  std::string err{};
  // Stands for a gh that cannot be started at all, which is a different error from one that ran
  // and failed.
  bool missing = false;
};

// The fixture shared by all tests. It owns the git table, the gh script and the runner that
// answers from them, and it builds the board when a test first asks for it.
class GithubBoard : public ::testing::Test {
 protected:
  GithubBoard() {
    // Origin's default branch is where the trunk's name comes from in these tests; removing this
    // entry leaves the name to the fallbacks.
    git_["symbolic-ref --short refs/remotes/origin/HEAD"] = {"origin/main\n", "", 0};
    git_["remote"] = {"origin\n", "", 0};
    git_["ls-remote origin refs/heads/main"] = {"abcdef1\trefs/heads/main\n", "", 0};
  }

  // The gh runs the operation is to make, in order, with their answers.
  void script(std::vector<Gh> runs) {
    // The queue is filled before runs is moved away. The queue shrinks as runs are answered, while
    // expected_ stays whole for the comparison.
    gh_ = std::deque<Gh>(runs.begin(), runs.end());
    expected_ = std::move(runs);
    // Forgets earlier gh runs so that one test can script several steps, each checked by itself.
    gh_seen_.clear();
  }

  // Every run made matches the script, and no scripted run was left out.
  void expect_runs() {
    std::vector<Args> want;
    for (const Gh& g : expected_) want.push_back(g.words);
    // Comparing the complete lists catches a missing run, an extra one and a changed order alike.
    EXPECT_EQ(gh_seen_, want);
  }

  // The board is built on first use and then kept, so later steps of a test talk to the same
  // provider.
  GithubProvider& board() {
    if (!provider_)
      provider_ = std::make_unique<GithubProvider>(
          GithubProviderConfig{ClaimTimeout{"2", 2}, kSlug, "app", kCheckout, kNow, runner_,
                               std::make_shared<sys::RunnerGit>(runner_, kCheckout)});
    return *provider_;
  }

  std::vector<Args> git_runs() const {
    std::vector<Args> runs;
    for (const RunCall& c : runner_.calls()) {
      // Drops the leading -C and checkout path, which every git run here carries. Runs pile up
      // over the whole test, so callers look at the last one or remember the count from before.
      if (c.program == "git") runs.push_back(Args(c.args.begin() + 2, c.args.end()));
    }
    return runs;
  }

  std::map<std::string, RawOutput> git_;  // by the words after "-C <checkout>", blank-joined
  std::map<std::string, std::deque<RawOutput>> git_once_;  // answered first, one run each
  std::vector<Args> gh_seen_;

 private:
  // Plays both programs: gh answers strictly in script order, whatever words it gets, and git
  // answers by its words.
  Result<RawOutput, RunError> answer(const RunCall& call) {
    if (call.program == "gh") {
      // The words are noted before the answer is chosen, so even an unscripted run shows up in
      // expect_runs.
      gh_seen_.push_back(call.args);
      // An unscripted run fails with a code of its own, so the operation stops instead of going on
      // with an empty answer.
      if (gh_.empty()) return RawOutput{"", "unexpected gh run", 99};
      Gh next = gh_.front();
      gh_.pop_front();
      if (next.missing) return err(RunError{RunError::Kind::NotFound, "gh", ""});
      return RawOutput{next.out, next.err, next.code};
    }
    EXPECT_EQ(call.program, "git");
    EXPECT_TRUE(call.args.size() >= 2 && call.args[0] == "-C" && call.args[1] == kCheckout);
    std::string key;
    // Joins the words after the checkout with single blanks: ls-remote, origin and refs/heads/main
    // become the key "ls-remote origin refs/heads/main".
    for (std::size_t i = 2; i < call.args.size(); ++i) key += (i > 2 ? " " : "") + call.args[i];
    // Answers for one run are used up before the lasting table counts, so a command can fail once
    // and then succeed.
    if (auto once = git_once_.find(key); once != git_once_.end() && !once->second.empty()) {
      RawOutput out = once->second.front();
      once->second.pop_front();
      return out;
    }
    auto found = git_.find(key);
    if (found != git_.end()) return found->second;
    // Unknown commands succeed silently. Asking for claims thus finds none, and a push or
    // update-ref works without being set up.
    return RawOutput{"", "", 0};
  }

  std::deque<Gh> gh_;
  std::vector<Gh> expected_;

 protected:
  // The lambda reads the tables declared above it at the time of each run, so a test can change
  // git_ between two calls.
  ScriptedRunner runner_{[this](const RunCall& c) { return answer(c); }};

 private:
  // Declared last, so the provider is destroyed before the runner it was built on.
  std::unique_ptr<GithubProvider> provider_;
};

// Puts an error into one comparable string of kind and sentence. Success gives "(no error)", so a
// table of cases can hold both outcomes as text.
template <class T>
std::string error_of(const TaskResult<T>& r) {
  if (r) return "(no error)";
  const TaskError& e = r.error();
  // Indexed by the enum's number, so the names must stay in the order of TaskError::Kind.
  static const char* kinds[] = {"missing", "unsupported", "ask-failed", "refused", "coded"};
  std::string text = std::string(kinds[static_cast<int>(e.kind)]) + ": " + e.sentence;
  // Only a coded error carries a code and parameters, and they are part of the expected text so
  // that a change in either fails the test.
  if (e.kind == TaskError::Kind::Coded) text += " [" + e.refusal.code + " " + params_json(e.refusal.params) + "]";
  return text;
}

// --- reading ---

TEST_F(GithubBoard, ListFoldsOpenAndClosedIssuesPullRequestsAndClaims) {
  // Issue 13 is both open and closed here, as if it were closed between the two runs; it must come
  // out once, with the open copy's labels.
  script({{issue_list("open", "1000"),
           issue_rec({.number = 12}) + issue_rec({.number = 13, .labels = "in-progress,ready"})},
          {issue_list("closed", "100"),
           issue_rec({.number = 13, .state = "CLOSED"}) + issue_rec({.number = 4, .state = "CLOSED"})},
          {pr_list("open", "1000"), pr_rec({})},
          {pr_list("closed", "100"), ""}});
  // The claim belongs to 13 only, so 12 has to stay without an assignee although work is offered
  // for it.
  git_["ls-remote origin refs/claims/*"] = {"1234567\trefs/claims/issue-13\n", "", 0};
  git_[kCatBatch] = batch("1234567", "claim 2026-09-20T00:00:00Z app-developer-q7x9 developer");

  auto tasks = board().list_tasks({});
  ASSERT_TRUE(tasks) << error_of(tasks);
  expect_runs();
  ASSERT_EQ(tasks->size(), 3u);
  EXPECT_EQ((*tasks)[0].id, "12");
  // The open pull request with "Closes #12" moves this task on; the issue itself has no label.
  EXPECT_EQ((*tasks)[0].state, TaskState::BeingChecked);
  EXPECT_EQ((*tasks)[0].assignee, std::nullopt);
  EXPECT_EQ((*tasks)[1].id, "13");  // once, as open
  EXPECT_EQ((*tasks)[1].state, TaskState::InProgress);
  // The ready label comes back as a marking, separate from the state that in-progress gives.
  EXPECT_EQ((*tasks)[1].marks, std::vector<Marking>{Marking::Released});
  EXPECT_EQ((*tasks)[1].assignee, kDev);
  EXPECT_EQ((*tasks)[2].id, "4");
  // Closed on GitHub is enough for done, without a pull request or label.
  EXPECT_EQ((*tasks)[2].state, TaskState::Done);
}

TEST_F(GithubBoard, ListKeepsWhatTheFilterAccepts) {
  script({{issue_list("open", "1000"),
           issue_rec({.number = 12, .updated = "2026-09-01T00:00:00Z"}) +
               issue_rec({.number = 13, .updated = "2026-09-03T00:00:00Z"})},
          {issue_list("closed", "100"), ""},
          {pr_list("open", "1000"), ""},
          {pr_list("closed", "100"), ""}});
  ListFilter filter;
  // Lies between the two update times: the task of September 1 drops out and the one of September
  // 3 stays.
  filter.since = "2026-09-02T00:00:00Z";
  auto tasks = board().list_tasks(filter);
  ASSERT_TRUE(tasks) << error_of(tasks);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->front().id, "13");
}

TEST_F(GithubBoard, ABoardThatMightBeCutShortIsRefused) {
  // One text fills the issue list to its limit; the other stops one short for the pull requests.
  std::string thousand, nine_nine_nine;
  for (int i = 1; i <= 1000; ++i) {
    if (i < 1000) nine_nine_nine += pr_rec({.number = static_cast<uint64_t>(i)});
    thousand += issue_rec({.number = static_cast<uint64_t>(i)});
  }
  const std::string text = " \u2014 qmr reads at most 1000 at once and will not show you a board "
                           "that might be cut short; close or land enough of them to bring the "
                           "open count under 1000 before asking again [task-too-many-open "
                           "{\"limit\":\"1000\"}]";
  // Only one run is scripted: a full open list ends the operation before closed issues or pull
  // requests are asked for.
  script({{issue_list("open", "1000"), thousand}});
  EXPECT_EQ(error_of(board().list_tasks({})),
            "coded: this repository has 1000 or more open tasks" + text);
  expect_runs();

  // One more record brings the pull requests to 1000, which triggers the refusal with its other
  // wording.
  std::string prs = nine_nine_nine + pr_rec({.number = 1000});
  script({{issue_list("open", "1000"), issue_rec({})},
          {issue_list("closed", "100"), ""},
          {pr_list("open", "1000"), prs}});
  EXPECT_EQ(error_of(board().list_tasks({})),
            "coded: this repository has 1000 or more changes offered" + text);
  expect_runs();

  // With 999 the list is known to be complete, so the same read goes through and the closed list
  // is asked for as well.
  script({{issue_view("12"), issue_rec({})},
          {pr_list("open", "1000"), nine_nine_nine},
          {pr_list("closed", "100"), ""}});
  EXPECT_TRUE(board().show_task("12"));
  expect_runs();
}

TEST_F(GithubBoard, TaskIdsAreWholeNumbers) {
  // Covers words, a sign alone, a blank inside and a number of twenty nines, which is beyond what
  // 64 bits can hold.
  for (std::string id : {"abc", "-3", "", "+", "1 2", "99999999999999999999"}) {
    EXPECT_EQ(error_of(board().show_task(id)), "missing: task " + id);
    EXPECT_EQ(error_of(board().notes(id)), "missing: task " + id);
    EXPECT_EQ(error_of(board().claim_holder(id)), "missing: task " + id);
    EXPECT_EQ(error_of(board().add_note(id, "x", kDev)), "missing: task " + id);
  }
  // The ids are turned down before gh is started, so no script was needed above.
  EXPECT_TRUE(gh_seen_.empty());

  // A leading plus is accepted. gh gets plain 12, and the task carries the issue's own number, not
  // the caller's spelling.
  script({{issue_view("12"), issue_rec({})}, {pr_list("open", "1000"), ""}, {pr_list("closed", "100"), ""}});
  auto task = board().show_task("+12");
  ASSERT_TRUE(task) << error_of(task);
  EXPECT_EQ(task->id, "12");
  expect_runs();
}

TEST_F(GithubBoard, FailedRunsOfGh) {
  struct Case {
    Gh run;
    std::string error;
  };
  // A gh that did not start, one that failed with a message and one that failed without are failed
  // questions. Only the first line of a message is kept, so "more" is dropped. The phrases for a
  // missing item turn a failure into a missing task, whatever the exit code would suggest.
  const std::vector<Case> cases = {
      {{issue_view("99"), "", 0, "", true}, "ask-failed: gh is not installed"},
      {{issue_view("99"), "", 1, "HTTP 401: Bad credentials (https://api.github.com/graphql)\nmore"},
       "ask-failed: HTTP 401: Bad credentials (https://api.github.com/graphql)"},
      {{issue_view("99"), "", 4}, "ask-failed: gh exited 4"},
      {{issue_view("99"), "", 1,
        "GraphQL: Could not resolve to an issue or pull request with the number of 99."},
       "missing: task 99"},
      {{issue_view("99"), "", 1, "no issues found"}, "missing: task 99"},
      // An answer without a record is no issue either.
      {{issue_view("99"), "\n"}, "missing: task 99"},
  };
  for (const Case& c : cases) {
    script({c.run});
    EXPECT_EQ(error_of(board().show_task("99")), c.error);
    expect_runs();
  }
  // The short look treats an answer of blanks like a missing issue, and no comment is posted after
  // it.
  script({{issue_check("99"), "  \n"}});
  EXPECT_EQ(error_of(board().add_note("99", "x", kDev)), "missing: task 99");
}

TEST_F(GithubBoard, WhoIsTheSignedInAccount) {
  // The blank and the newline around the login are trimmed, and no role is made up for the
  // account.
  script({{kApiUser, " octo\n"}});
  auto who = board().who();
  ASSERT_TRUE(who) << error_of(who);
  EXPECT_EQ(*who, (Actor{"octo", std::nullopt}));
  // gh succeeds here but names nobody, which has to be an error of its own and not an actor with
  // an empty name.
  script({{kApiUser, "\n"}});
  EXPECT_EQ(error_of(board().who()),
            "ask-failed: the forge did not say which account this session is signed in as");
  script({{kApiUser, "", 1, "You are not logged into any GitHub hosts. Run gh auth login to authenticate."}});
  EXPECT_EQ(error_of(board().who()),
            "ask-failed: You are not logged into any GitHub hosts. Run gh auth login to authenticate.");
}

TEST_F(GithubBoard, NotesAreTheIssuesComments) {
  // Three kinds of comment: a plain one, a state line the tool wrote, and a member's remark with
  // its commit and author paragraphs.
  script({{{"issue", "view", "12", "-R", kSlug, "--json", "comments", "--jq", kCommentFilter},
           fields({"octo", "t1", "hello"}) + fields({"octo", "t2", "**[qmr]** in-progress:"}) +
               fields({"octo", "t3", "seen\n\nRe: " + kC1 + "\n\nBy: app-reviewer-k2m4 (reviewer)"})}});
  auto notes = board().notes("12");
  ASSERT_TRUE(notes) << error_of(notes);
  expect_runs();
  // The state line is gone. The plain comment is signed with the GitHub account, and in the remark
  // both paragraphs moved out of the text into the commit and the author.
  EXPECT_EQ(*notes, (std::vector<Note>{{Actor{"octo", std::nullopt}, "t1", "hello", std::nullopt},
                                       {kReviewer, "t3", "seen", kC1}}));
}

TEST_F(GithubBoard, FixedAnswers) {
  // The task is not looked up, so a number that no script knows gives the same refusal.
  EXPECT_EQ(error_of(board().moves("999")),
            "unsupported: this storage cannot tell who moved a task's state");
  auto concerns = board().concerns();
  ASSERT_TRUE(concerns);
  EXPECT_TRUE(concerns->empty());
  Supports s = board().supports();
  // The values are positional, in the order in which supports() sets its flags; a new flag in
  // between would shift them.
  EXPECT_EQ(s, (Supports{false, true, true, true, false, false, true}));
  EXPECT_TRUE(gh_seen_.empty());

  // Both refusals below come only after the task was found, hence one look for each call.
  script({{issue_check("12"), "12\n"}, {issue_check("12"), "12\n"}});
  EXPECT_EQ(error_of(board().set_marking("12", Marking::Released, true)),
            "unsupported: a marking is a person's, and every call here is made as the one account "
            "this session is signed in as \u2014 so nothing here can tell a member from a person. "
            "Put it on from the task's own page; this reads it back.");
  EXPECT_EQ(error_of(board().set_blocked_by("12", "13", true)),
            "unsupported: nothing here says that one task is blocked by another, so this would be "
            "recorded nowhere and read by nothing. Say it on the task instead.");
  expect_runs();
}

TEST_F(GithubBoard, ClaimHolderAndTrunk) {
  script({{issue_check("12"), "12\n"}, {issue_check("13"), "13\n"}});
  git_["ls-remote origin refs/claims/issue-12"] = {"1234567\trefs/claims/issue-12\n", "", 0};
  // The claim names no member. It still counts as held, and the holder is reported as "somebody".
  git_[kCatBatch] = batch("1234567", "claim 2026-09-20T00:00:00Z");
  auto held = board().claim_holder("12");
  ASSERT_TRUE(held) << error_of(held);
  EXPECT_EQ(*held, (ClaimHolder{"12", Actor{"somebody", std::nullopt}, "2026-09-20T00:00:00Z"}));
  // No ref for 13 is in the table, so git answers with nothing and the task is free.
  auto free = board().claim_holder("13");
  ASSERT_TRUE(free) << error_of(free);
  EXPECT_EQ(*free, (ClaimHolder{"13", std::nullopt, std::nullopt}));
  expect_runs();

  auto trunk = board().trunk();
  ASSERT_TRUE(trunk) << error_of(trunk);
  EXPECT_EQ(*trunk, (Trunk{"main", "abcdef1"}));
  // The branch is absent on origin: the trunk keeps its name and has no commit, without an error.
  git_["ls-remote origin refs/heads/main"] = {"", "", 0};
  trunk = board().trunk();
  ASSERT_TRUE(trunk) << error_of(trunk);
  EXPECT_EQ(*trunk, (Trunk{"main", std::nullopt}));
  // The same command failing is different from an empty answer and is passed on in git's words.
  git_["ls-remote origin refs/heads/main"] = {"", "fatal: unable to access", 128};
  EXPECT_EQ(error_of(board().trunk()), "ask-failed: fatal: unable to access");
  // Takes away origin's default branch and then makes HEAD name no branch, so no source for the
  // trunk's name is left.
  git_.erase("symbolic-ref --short refs/remotes/origin/HEAD");
  git_["symbolic-ref --short HEAD"] = {"", "fatal: ref HEAD is not a symbolic ref", 128};
  EXPECT_EQ(error_of(board().trunk()),
            "coded: nothing says which branch this project's finished work goes onto: its "
            "AGENTS.md has no 'trunk:' line, this checkout is on no branch, and origin names no "
            "default one. Write a 'trunk:' line \u2014 guessing here merges work onto a branch "
            "nobody reads and reports it as done [task-no-trunk {}]");
}

TEST_F(GithubBoard, SyncFetchesOnlyClaims) {
  // The blank line in the middle is not a claim, so the expected count is 2.
  git_["ls-remote origin refs/claims/*"] = {"1234567\trefs/claims/issue-1\n\n89abcde\trefs/claims/issue-2\n", "", 0};
  auto synced = board().sync();
  ASSERT_TRUE(synced) << error_of(synced);
  EXPECT_EQ(*synced, (SyncOutcome{SyncOutcome::Kind::Synced, 0, 2}));
  // The refspec covers the claims alone, so a sync leaves branches and tags as they are.
  EXPECT_EQ(git_runs().back(), (Args{"fetch", "-q", "origin", "+refs/claims/*:refs/claims/*"}));

  // A remote by another name does not count as origin.
  git_["remote"] = {"upstream\n", "", 0};
  std::size_t before = git_runs().size();
  synced = board().sync();
  ASSERT_TRUE(synced) << error_of(synced);
  EXPECT_EQ(*synced, (SyncOutcome{SyncOutcome::Kind::NoRemote, 0, 0}));
  // Exactly one more git run, the question for the remotes: nothing is listed or fetched without
  // origin.
  EXPECT_EQ(git_runs().size(), before + 1);
  EXPECT_TRUE(gh_seen_.empty());
}

// --- pull requests as review requests ---

TEST_F(GithubBoard, ChangesAndRequestsOfATask) {
  // Request 7 has an offered and a later recorded commit, 6 is a draft, 8 closes another task, and
  // 3 is merged and has no offer line. The same answers are used twice to compare what counts as a
  // change with what counts as a request.
  const std::vector<Gh> reads = {
      {issue_view("12"), issue_rec({})},
      {pr_list("open", "1000"),
       pr_rec({.number = 7, .body = "Closes #12\n\nOffered at c1c1c1c1c1 by dev\nRecorded at c2c2c2c2c2\nAsked of: app-reviewer-k2m4 (reviewer)"}) +
           pr_rec({.number = 6, .draft = true, .head = "draft", .head_commit = "0000000"}) +
           pr_rec({.number = 8, .body = "Closes #13"})},
      {pr_list("closed", "100"), pr_rec({.number = 3, .body = "Closes #12", .state = "MERGED", .head = "old", .head_commit = "3333333"})}};
  script(reads);
  auto changes = board().changes("12");
  ASSERT_TRUE(changes) << error_of(changes);
  expect_runs();
  // Sorted by number although gh listed 7 before 6. The draft gives its offered commit, not its
  // head 0000000, and 3 falls back to its head because its body offers none.
  EXPECT_EQ(*changes, (std::vector<Change>{{"old", "3333333", "Change 3"},
                                           {"draft", "c1c1c1c1c1", "Change 6"},
                                           {"feature", kC1, "Change 7"},
                                           {"feature", kC2, "Change 7"}}));
  script(reads);
  auto requests = board().requests("12");
  ASSERT_TRUE(requests) << error_of(requests);
  expect_runs();
  // The draft is missing here, and 7 appears once, with its offered commit and not the recorded
  // one.
  EXPECT_EQ(*requests, (std::vector<Request>{{"3", "12", {"old", "3333333", "Change 3"}, std::nullopt},
                                             {"7", "12", {"feature", kC1, "Change 7"}, kReviewer}}));
}

TEST_F(GithubBoard, AClosedTasksChangesAreSearchedForOnlyWhenTheListMissesThem) {
  // The search is only for closed pull requests, with the closing words in quotes so that they are
  // looked for as a phrase.
  const Args search{"pr", "list", "-R", kSlug, "--state", "closed", "--search",
                    "\"Closes #12\" in:body", "--limit", "100", "--json", std::string(kPrFields),
                    "--jq", ".[] | " + kPrFilter};
  // Both lists are empty and the issue is closed, which is the one combination that leads to the
  // search.
  script({{issue_view("12"), issue_rec({.state = "CLOSED"})},
          {pr_list("open", "1000"), ""},
          {pr_list("closed", "100"), ""},
          {search, pr_rec({.number = 2, .body = "Closes #123"}) + pr_rec({.number = 1, .body = "Closes #12"})}});
  auto changes = board().changes("12");
  ASSERT_TRUE(changes) << error_of(changes);
  expect_runs();
  // The search also brought a body with "Closes #123"; it must not pass as a change of task 12.
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ(changes->front().summary, "Change 1");

  std::string hundred;
  // The bodies close nothing at all: the refusal depends on the count of answers, since a cut
  // search may hide a real match.
  for (int i = 1; i <= 100; ++i) hundred += pr_rec({.number = static_cast<uint64_t>(i), .body = "x"});
  script({{issue_view("12"), issue_rec({.state = "CLOSED"})},
          {pr_list("open", "1000"), ""},
          {pr_list("closed", "100"), ""},
          {search, hundred}});
  EXPECT_EQ(error_of(board().requests("12")),
            "coded: this task has 100 or more changes offered that close it \u2014 qmr reads at "
            "most 100 at once and cannot be sure it found every one; that is unusual enough to be "
            "worth a look on the forge directly [task-too-many-closing {\"limit\":\"100\"}]");
  expect_runs();

  // An open task with no pull request, or a closed one the list knows, needs no search.
  script({{issue_view("12"), issue_rec({})}, {pr_list("open", "1000"), ""}, {pr_list("closed", "100"), ""}});
  EXPECT_TRUE(board().changes("12"));
  expect_runs();
}

TEST_F(GithubBoard, OneRequestByItsId) {
  // The closing words may stand inside a sentence and end with a full stop; the task is 9.
  script({{pr_view("7"), pr_rec({.number = 7, .body = "Fixes it. Closes #9.\n\nOffered at c1c1c1c1c1 by dev\nAsked of: octo"})}});
  auto request = board().request("+7");
  ASSERT_TRUE(request) << error_of(request);
  expect_runs();
  // gh was asked for 7, but the id returned is the "+7" the caller used.
  EXPECT_EQ(*request, (Request{"+7", "9", {"feature", kC1, "Change 7"}, Actor{"octo", std::nullopt}}));

  // No run is scripted for these ids, because none of them gets as far as gh.
  for (std::string id : {"-7", "", "+", "7x"})
    EXPECT_EQ(error_of(board().request(id)), "missing: review request " + id);
  struct Case { Gh run; std::string error; };
  // A draft, a body without a usable task number and gh's own message all read as missing. The
  // message is matched without regard to case; one with other words stays a failed question.
  for (const Case& c : std::vector<Case>{
           {{pr_view("7"), pr_rec({.number = 7, .draft = true})}, "missing: review request 7"},
           {{pr_view("7"), pr_rec({.number = 7, .body = "Closes #x"})}, "missing: review request 7"},
           {{pr_view("7"), "", 1, "GraphQL: COULD NOT RESOLVE TO A PULLREQUEST with the number of 7."},
            "missing: review request 7"},
           {{pr_view("7"), "", 1, "pull request 7 is gone"}, "ask-failed: pull request 7 is gone"}}) {
    script({c.run});
    EXPECT_EQ(error_of(board().request("7")), c.error);
    expect_runs();
  }
}

TEST_F(GithubBoard, WhereARequestStands) {
  struct Case {
    Pr pr;
    // Empty when the call has to fail, in which case error holds the expected text.
    std::optional<Standing> standing;
    std::string error;
  };
  // GitHub's decision leads, not the reviews by themselves: with REVIEW_REQUIRED an existing
  // approval still leaves the request not cleared. With APPROVED or CHANGES_REQUESTED, the text,
  // account and time come from the deciding review.
  const std::vector<Case> cases = {
      {{.number = 7}, Standing::no_verdict(), ""},
      {{.number = 7, .decision = "REVIEW_REQUIRED", .reviews = approval("rev", kC1, "t1")},
       Standing::not_cleared("another approval is required by this project's rules"), ""},
      {{.number = 7, .decision = "APPROVED", .reviews = approval("rev", kC1, "t1", "all good")},
       Standing::recorded(Verdict::Approved, "all good", "7", Actor{"rev", std::nullopt}, "t1"), ""},
      {{.number = 7, .decision = "CHANGES_REQUESTED",
        .reviews = "rev\x1c" "CHANGES_REQUESTED\x1c" + kC1 + "\x1c" "redo\x1c" "t2"},
       Standing::recorded(Verdict::Changes, "redo", "7", Actor{"rev", std::nullopt}, "t2"), ""},
      {{.number = 7, .draft = true}, std::nullopt, "missing: review request 7"},
  };
  for (const Case& c : cases) {
    script({{pr_view("7"), pr_rec(c.pr)}});
    auto standing = board().standing("7");
    if (c.standing) {
      ASSERT_TRUE(standing) << error_of(standing);
      EXPECT_EQ(*standing, *c.standing);
    } else {
      // A draft has no standing to report, just as it is not found as a request.
      EXPECT_EQ(error_of(standing), c.error);
    }
  }
}

// --- changing the board ---

Args comment(const std::string& n, const std::string& body) {
  return {"issue", "comment", n, "-R", kSlug, "--body", body};
}
// The flags are appended in the order given, so a test also fixes the order of added and removed
// labels.
Args edit_labels(const std::string& n, const std::vector<std::string>& flags) {
  Args words{"issue", "edit", n, "-R", kSlug};
  words.insert(words.end(), flags.begin(), flags.end());
  return words;
}

TEST_F(GithubBoard, CreateTaskOpensAnIssueAndReadsItBack) {
  // The author's paragraph is added to the given text, since every issue is opened by the one
  // signed-in account.
  const Args create{"issue", "create", "-R", kSlug, "--title", "Fix it", "--body",
                    "Do it.\n\nBy: app-developer-q7x9 (developer)"};
  // gh answers with the new issue's address. The number is found even with a slash after it, and
  // the task is then read back in full, as show_task does.
  script({{create, "https://github.com/octo/app/issues/42/\n"},
          {issue_view("42"), issue_rec({.number = 42})},
          {pr_list("open", "1000"), ""},
          {pr_list("closed", "100"), ""}});
  auto task = board().create_task("Fix it", "Do it.", kDev);
  ASSERT_TRUE(task) << error_of(task);
  expect_runs();
  EXPECT_EQ(task->id, "42");

  // An address that does not end in a number gives no task to read back, so the error quotes the
  // answer and no further run follows.
  script({{create, "https://github.com/octo/app/issues/new\n"}});
  EXPECT_EQ(error_of(board().create_task("Fix it", "Do it.", kDev)),
            "ask-failed: no task number in the answer: https://github.com/octo/app/issues/new\n");
  expect_runs();
}

TEST_F(GithubBoard, SetStateMovesLabelsCommentsAndOpenState) {
  struct Case {
    std::string name;
    TaskState state;
    std::string reason;
    Issue issue;
    std::vector<Gh> after;  // the runs after the issue is read
    std::string error;
  };
  const Args add_in_progress = edit_labels("12", {"--add-label", "in-progress"});
  // The comment comes first, then reopening, then one edit for all labels, and the edit is left
  // out when the labels already fit. A blank reason leaves nothing after the colon, while " x" is
  // kept with its blank. A label the repository lacks is created and the same edit is run again;
  // any other failure ends the move, so a failed comment leaves the labels untouched.
  const std::vector<Case> cases = {
      {"already in progress: only the comment", TaskState::InProgress, "", {.labels = "in-progress"},
       {{comment("12", "**[qmr]** in-progress:")}}, ""},
      {"not started again: reopened, both labels off", TaskState::NotStarted, "back to the pile",
       {.state = "CLOSED", .labels = "in-progress,needs-decision"},
       {{comment("12", "**[qmr]** not-started: back to the pile")},
        {{"issue", "reopen", "12", "-R", kSlug}},
        {edit_labels("12", {"--remove-label", "in-progress", "--remove-label", "needs-decision"})}},
       ""},
      {"a blank reason", TaskState::Paused, "  ", {},
       {{comment("12", "**[qmr]** paused:")}, {edit_labels("12", {"--add-label", "needs-decision"})}},
       ""},
      {"a reason as given", TaskState::Paused, " x", {.labels = "needs-decision"},
       {{comment("12", "**[qmr]** paused:  x")}}, ""},
      {"waiting takes in-progress away", TaskState::WaitingForPerson, "which API?",
       {.labels = "in-progress"},
       {{comment("12", "**[qmr]** waiting-for-person: which API?")},
        {edit_labels("12", {"--add-label", "needs-decision", "--remove-label", "in-progress"})}},
       ""},
      {"a missing label is made once", TaskState::InProgress, "", {},
       {{comment("12", "**[qmr]** in-progress:")},
        {add_in_progress, "", 1, "could not add label: 'in-progress' not found  "},
        {{"label", "create", "in-progress", "-R", kSlug, "--description", "Being worked on",
          "--color", "FBCA04", "--force"}},
        {add_in_progress}},
       ""},
      {"a label edit that fails otherwise", TaskState::InProgress, "", {},
       {{comment("12", "**[qmr]** in-progress:")}, {add_in_progress, "", 1, "HTTP 403"}},
       "ask-failed: HTTP 403"},
      {"a failed comment ends it", TaskState::InProgress, "", {},
       {{comment("12", "**[qmr]** in-progress:"), "", 1, "HTTP 502"}}, "ask-failed: HTTP 502"},
      {"states the offer decides", TaskState::BeingChecked, "", {}, {},
       "unsupported: being-checked and ready-to-publish are not set by hand here \u2014 they are "
       "what the change offered for the task says; offer one, or record a verdict on it"},
  };
  for (const Case& c : cases) {
    // Each move starts by reading the issue, because its open state and labels decide which runs
    // are needed.
    std::vector<Gh> runs{{issue_view("12"), issue_rec(c.issue)}};
    runs.insert(runs.end(), c.after.begin(), c.after.end());
    script(runs);
    auto done = board().set_state("12", c.state, c.reason);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << error_of(done);
    } else {
      EXPECT_EQ(error_of(done), c.error) << c.name;
    }
    // Checked for failures too: a failed run must be the last one made.
    expect_runs();
  }
}

TEST_F(GithubBoard, DoneOnlyOnceTheNewestChangeIsInTheTrunk) {
  const std::string refused =
      "refused: task 12's newest change is not merged into the trunk, so nothing here can say it "
      "is done \u2014 a person closes the issue on its page if it was finished another way";
  const std::vector<Gh> head = {{issue_check("12"), "12\n"}};
  struct Case {
    std::string open, closed;
    std::string error;
  };
  // Number 3, merged into main and closing task 12 by the default body.
  const std::string merged_old = pr_rec({.number = 3, .state = "MERGED"});
  // Passes only when the newest pull request of the task is merged into the trunk. An open number
  // 4 outweighs the merged 3, a merge into dev does not count, and no pull request at all is
  // refused as well.
  for (const Case& c : std::vector<Case>{
           {"", merged_old, ""},
           {pr_rec({.number = 4}), merged_old, refused},
           {"", pr_rec({.number = 3, .state = "MERGED", .base = "dev"}), refused},
           {"", "", refused}}) {
    std::vector<Gh> runs = {{issue_check("12"), "12\n"},
                            {pr_list("open", "1000"), c.open},
                            {pr_list("closed", "100"), c.closed}};
    // Only after the merge is confirmed is the issue read and changed: a comment, closing, then
    // the label. A refused case ends with the two lists, so nothing on the board is touched.
    if (c.error.empty()) {
      runs.push_back({issue_view("12"), issue_rec({.labels = "in-progress"})});
      runs.push_back({comment("12", "**[qmr]** done: landed")});
      runs.push_back({{"issue", "close", "12", "-R", kSlug}});
      runs.push_back({edit_labels("12", {"--remove-label", "in-progress"})});
    }
    script(runs);
    auto done = board().set_state("12", TaskState::Done, "landed");
    EXPECT_EQ(error_of(done), c.error.empty() ? "(no error)" : c.error);
    expect_runs();
  }
}

TEST_F(GithubBoard, NotesAndRemarksAreComments) {
  // A note needs just the existence check before it is posted; its author goes into the closing
  // paragraph.
  script({{issue_check("12"), "12\n"},
          {comment("12", "Tried it.\n\nBy: app-developer-q7x9 (developer)")}});
  EXPECT_TRUE(board().add_note("12", "Tried it.", kDev));
  expect_runs();

  // The pull request offers one commit and records another, and a remark may be about either.
  const std::vector<Gh> reads = {
      {issue_view("12"), issue_rec({})},
      {pr_list("open", "1000"), pr_rec({.body = "Closes #12\n\nOffered at c1c1c1c1c1 by dev\nRecorded at c2c2c2c2c2"})},
      {pr_list("closed", "100"), ""}};
  std::vector<Gh> runs = reads;
  // The commit stands in a paragraph of its own before the author's, the form that reading notes
  // takes apart again.
  runs.push_back({comment("12", "Looks off.\n\nRe: " + kC2 + "\n\nBy: app-reviewer-k2m4 (reviewer)")});
  script(runs);
  EXPECT_TRUE(board().add_remark("12", kC2, "Looks off.", kReviewer));
  expect_runs();

  script(reads);
  // A commit that no change of the task carries is refused after the reads, before a comment is
  // posted.
  EXPECT_EQ(error_of(board().add_remark("12", "deadbee", "x", kReviewer)),
            "missing: no change at deadbee on task 12");
  expect_runs();
}

TEST_F(GithubBoard, ClaimsAreRefsOnOrigin) {
  script({{issue_check("12"), "12\n"}});
  // The claim text is first stored as a blob; the hash git prints is what gets pushed.
  git_["hash-object -w --stdin"] = {"abcdef0\n", "", 0};
  auto taken = board().claim("12", kDev);
  ASSERT_TRUE(taken) << error_of(taken);
  EXPECT_EQ(*taken, (ClaimOutcome{true, std::nullopt}));
  // The claim is the ref itself: the blob is pushed to a name made from the issue number.
  EXPECT_EQ(git_runs().back(), (Args{"push", "origin", "abcdef0:refs/claims/issue-12"}));

  script({{issue_check("12"), "12\n"}});
  // From here on origin shows a claim on 12, so the same call has to report the holder instead of
  // taking the task.
  git_["ls-remote origin refs/claims/issue-12"] = {"1234567\trefs/claims/issue-12\n", "", 0};
  git_[kCatBatch] = batch("1234567", "claim 2026-09-20T00:00:00Z app-developer-zz (developer)");
  git_[kCatBatch] = batch("1234567", "claim 2026-09-20T00:00:00Z app-developer-zz developer");
  auto held = board().claim("12", kDev);
  ASSERT_TRUE(held) << error_of(held);
  // A task already held is a normal outcome with taken set to false, not an error.
  EXPECT_EQ(*held, (ClaimOutcome{false, ClaimHolder{"12", Actor{"app-developer-zz", "developer"},
                                                    "2026-09-20T00:00:00Z"}}));

  script({{issue_check("12"), "12\n"}});
  EXPECT_TRUE(board().release("12"));
  // A push with nothing before the colon deletes the ref on origin, which is how a claim is given
  // back.
  EXPECT_EQ(git_runs().back(), (Args{"push", "origin", ":refs/claims/issue-12"}));
  script({{issue_check("12"), "12\n"}});
  // A refused deletion must be reported, because the claim is then still in place.
  git_["push origin :refs/claims/issue-12"] = {"", "fatal: could not read from remote repository", 128};
  EXPECT_EQ(error_of(board().release("12")),
            "ask-failed: fatal: could not read from remote repository");
}

TEST_F(GithubBoard, TakeOverReleasesAStaleClaimAndTakesItAgain) {
  // Spelled out here because these words have no -R part, unlike those from comment().
  const Args told{"issue", "comment", "12", "--body",
                  "**[qmr claim-release]** Took over a claim from 2026-09-01T00:00:00Z (older than 2d)."};
  git_["ls-remote origin refs/claims/issue-12"] = {"1234567\trefs/claims/issue-12\n", "", 0};
  // Taking over reads the blob with its own command rather than a batch run, so the table needs
  // this other key.
  git_["cat-file blob 1234567"] = {"claim 2026-09-01T00:00:00Z app-developer-zz developer\n", "", 0};
  git_["hash-object -w --stdin"] = {"abcdef0\n", "", 0};
  // The comment about the takeover is the only gh run after the existence check; the claim itself
  // moves through git.
  script({{issue_check("12"), "12\n"}, {told}});
  auto taken = board().take_over("12", kDev);
  ASSERT_TRUE(taken) << error_of(taken);
  expect_runs();
  auto calls = runner_.calls();
  // The claim text is passed on standard input and is not among the arguments, so the run has to
  // be found first.
  auto stored = std::find_if(calls.begin(), calls.end(), [](const RunCall& c) {
    return c.args.size() > 2 && c.args[2] == "hash-object";
  });
  ASSERT_NE(stored, calls.end());
  // The new claim carries the fixture's clock and the new holder, not the time of the one it
  // replaces.
  EXPECT_EQ(stored->input, "claim 2026-09-21T14:13:20Z app-developer-q7x9 developer");
  EXPECT_EQ(git_runs().back(), (Args{"push", "origin", "abcdef0:refs/claims/issue-12"}));

  // September 20 is later than the cutoff of September 19, 14:13:20, so this claim still counts as
  // live.
  git_["cat-file blob 1234567"] = {"claim 2026-09-20T00:00:00Z app-developer-zz developer\n", "", 0};
  // No comment is scripted: a refused takeover must not announce itself on the issue.
  script({{issue_check("12"), "12\n"}});
  EXPECT_EQ(error_of(board().take_over("12", kDev)),
            "refused: issue-12 was claimed 2026-09-20T00:00:00Z \u2014 younger than the 2-day "
            "threshold (2026-09-19T14:13:20Z is the cutoff), refusing to release a live claim");
  // When origin cannot be asked, the age of the claim is unknown, and the takeover stops there.
  git_["ls-remote origin refs/claims/issue-12"] = {"", "fatal: unable to access", 128};
  script({{issue_check("12"), "12\n"}});
  EXPECT_EQ(error_of(board().take_over("12", kDev)), "ask-failed: could not ask: fatal: unable to access");
}

// submit and record: the pull request's state machine.
TEST_F(GithubBoard, SubmitAndRecordOpenOrUpdateThePullRequest) {
  // The member's paragraph that ends every body written here; it is built from kDev, while "by me"
  // on the offer line is the account.
  const std::string by = "\n\nBy: app-developer-q7x9 (developer)";
  const Change c1{"feature", kC1, "Add it"};
  const Change c2{"feature", kC2, "Add it"};
  const Args edit5_head{"pr", "edit", "5", "-R", kSlug, "--title", "Add it", "--body"};
  // Edits go to number 5, the default of Pr, and the title is the summary of the change.
  auto edit5 = [&](const std::string& body) {
    Args words = edit5_head;
    words.push_back(body);
    return words;
  };
  const Gh login{kApiUser, "me\n"};
  struct Case {
    std::string name;
    bool asking;
    Change change;
    std::optional<Actor> asked;
    std::string open;       // the open pull requests gh lists
    std::vector<Gh> after;  // the runs after the list
    std::string error;
  };
  const std::string offered_c1 = "Closes #12\n\nOffered at " + kC1 + " by octo";
  // With no matching pull request one is opened, as a draft when recording. On a ready one,
  // recording adds a line and keeps the offer, and recording a commit already named makes no run
  // at all. On a draft, either way writes a new offer, and only submitting makes it ready. A body
  // without an offer line is taken over, with the name chosen by whether the head is the recorded
  // commit. Words people wrote stay in front of the tool's lines, even "Closes #12 and #13".
  const std::vector<Case> cases = {
      {"submit with no pull request opens one that asks", true, c1, kReviewer, "",
       {login,
        {{"pr", "create", "-R", kSlug, "--head", "feature", "--base", "main", "--title", "Add it",
          "--body", "Closes #12\n\nOffered at " + kC1 + " by me\nAsked of: app-reviewer-k2m4 (reviewer)" + by},
         "https://github.com/octo/app/pull/42\n"}},
       ""},
      {"record with no pull request opens a draft", false, c1, std::nullopt,
       pr_rec({.base = "dev"}),  // another base is another pull request
       {login,
        {{"pr", "create", "-R", kSlug, "--draft", "--head", "feature", "--base", "main", "--title",
          "Add it", "--body", "Closes #12\n\nOffered at " + kC1 + " by me" + by},
         "https://github.com/octo/app/pull/42\n"}},
       ""},
      {"record of a later commit onto a ready one keeps the offer", false, c2, std::nullopt,
       pr_rec({.body = offered_c1 + "\nAsked of: app-reviewer-k2m4 (reviewer)\n\nBy: octo"}),
       {login,
        {edit5(offered_c1 + "\nRecorded at " + kC2 + "\nAsked of: app-reviewer-k2m4 (reviewer)" + by)}},
       ""},
      {"recording the recorded commit again changes nothing", false, c2, std::nullopt,
       pr_rec({.body = offered_c1 + "\nRecorded at " + kC2}), {}, ""},
      {"recording the offered commit again changes nothing", false, c1, std::nullopt,
       pr_rec({.body = offered_c1, .draft = true}), {}, ""},
      {"record onto a person's pull request names the signed-in account", false, c1,
       std::nullopt, pr_rec({.body = "Closes #12", .author = "person"}),
       {login, {edit5("Closes #12\n\nOffered at " + kC1 + " by me" + by)}}, ""},
      {"record of another commit onto it names the pull request's author", false, c2,
       std::nullopt, pr_rec({.body = "Closes #12", .author = "person"}),
       {login, {edit5("Closes #12\n\nOffered at " + kC1 + " by person\nRecorded at " + kC2 + by)}},
       ""},
      {"record onto a draft offers the new commit", false, c2, std::nullopt,
       pr_rec({.body = offered_c1 + "\nAsked of: octo", .draft = true}),
       {login, {edit5("Closes #12\n\nOffered at " + kC2 + " by me" + by)}}, ""},
      {"submit onto a draft makes it ready", true, c2, std::nullopt,
       pr_rec({.body = offered_c1, .draft = true}),
       {login, {edit5("Closes #12\n\nOffered at " + kC2 + " by me" + by)},
        {{"pr", "ready", "5", "-R", kSlug}}},
       ""},
      {"submit onto a ready one replaces the offer and keeps people's words", true, c2, kReviewer,
       pr_rec({.body = "Intro\nCloses #12 and #13  \n\n" + offered_c1 + "\nRecorded at " + kC2 + "\n\nBy: octo"}),
       {login,
        {edit5("Intro\nCloses #12 and #13\n\nCloses #12\n\nOffered at " + kC2 +
               " by me\nAsked of: app-reviewer-k2m4 (reviewer)" + by)}},
       ""},
      {"a branch is one task's work", true, c1, std::nullopt, pr_rec({.body = "Closes #13"}), {},
       "refused: branch feature already carries the open change of task #13 (request 5) \u2014 a "
       "branch is one task's work; offer this change on a branch of its own"},
      {"no account", true, c1, std::nullopt, "", {{kApiUser, "\n"}},
       "ask-failed: the forge did not say which account this session is signed in as"},
      {"no number in the answer", false, c1, std::nullopt, "",
       {login,
        {{"pr", "create", "-R", kSlug, "--draft", "--head", "feature", "--base", "main", "--title",
          "Add it", "--body", "Closes #12\n\nOffered at " + kC1 + " by me" + by},
         "oops\n"}},
       "ask-failed: no request number in the answer: oops\n"},
  };
  for (const Case& c : cases) {
    // The existence check and both lists come first in every case; what follows depends on the
    // pull request found.
    std::vector<Gh> runs = {{issue_check("12"), "12\n"},
                            {pr_list("open", "1000"), c.open},
                            {pr_list("closed", "100"), ""}};
    runs.insert(runs.end(), c.after.begin(), c.after.end());
    // A successful submit goes on to read the issue and take in-progress off; recording leaves the
    // labels alone, and a failed submit stops earlier.
    const bool tail = c.asking && c.error.empty();
    if (tail) {
      runs.push_back({issue_view("12"), issue_rec({.labels = "in-progress"})});
      runs.push_back({edit_labels("12", {"--remove-label", "in-progress"})});
    }
    script(runs);
    if (c.asking) {
      auto request = board().submit("12", c.change, kDev, c.asked);
      if (c.error.empty()) {
        ASSERT_TRUE(request) << c.name << ": " << error_of(request);
        EXPECT_EQ(request->task, "12") << c.name;
        // The request holds the change as submitted, so the title and commit need no second read.
        EXPECT_EQ(request->change, c.change) << c.name;
        EXPECT_EQ(request->asked_of, c.asked) << c.name;
      } else {
        EXPECT_EQ(error_of(request), c.error) << c.name;
      }
    } else {
      auto recorded = board().record("12", c.change, kDev);
      EXPECT_EQ(error_of(recorded), c.error.empty() ? "(no error)" : c.error) << c.name;
    }
    // Names the case when the comparison of runs fails, since expect_runs itself does not know it.
    SCOPED_TRACE(c.name);
    expect_runs();
  }
}

TEST_F(GithubBoard, Verdicts) {
  const std::string offered = "Closes #12\n\nOffered at " + kC1 + " by dev";
  // The same refusal is expected whether the tool notices the match itself or GitHub turns the
  // review down.
  const std::string own = "the change offered as request 7 is your own \u2014 a verdict on it has "
                          "to come from another member, and asking again will not change that "
                          "[task-not-your-own {\"request\":\"7\"}]";
  auto review = [](std::vector<std::string> flags) {
    Args words{"pr", "review", "7", "-R", kSlug};
    words.insert(words.end(), flags.begin(), flags.end());
    return words;
  };
  struct Case {
    std::string name;
    Pr pr;
    std::string login;
    Verdict verdict;
    std::string text;
    // Empty when the verdict has to be refused before a review is sent.
    std::optional<Gh> review;
    std::string error;
  };
  // An approval with blank text sends no body, while asking for changes sends one even if empty.
  // The reviewer's account must differ from both the pull request's author and the name on the
  // offer line. If the author, the account or the name on that line is blank, the verdict is
  // refused rather than guessed at. GitHub's refusal of one's own pull request becomes the tool's
  // own error, and other failures keep their text.
  const std::vector<Case> cases = {
      {"approved, no findings", {.number = 7, .body = offered}, "rev", Verdict::Approved, " ",
       Gh{review({"--approve"})}, ""},
      {"approved with findings", {.number = 7, .body = offered}, "rev", Verdict::Approved, "fine",
       Gh{review({"--approve", "--body", "fine"})}, ""},
      {"changes with an empty text", {.number = 7, .body = "Closes #12"}, "rev", Verdict::Changes, "",
       Gh{review({"--request-changes", "--body", ""})}, ""},
      {"nobody offered it", {.number = 7, .body = offered, .author = " "}, "rev", Verdict::Approved,
       "", std::nullopt,
       "coded: nothing here can say who offered the change as request 7, so nothing can say "
       "whether a verdict on it would be your own \u2014 it has to be offered again by a member "
       "that can be named [task-change-unattributable {\"request\":\"7\"}]"},
      {"no account", {.number = 7, .body = offered}, "", Verdict::Approved, "", std::nullopt,
       "coded: nothing here can say who offered the change as request 7, so nothing can say "
       "whether a verdict on it would be your own \u2014 it has to be offered again by a member "
       "that can be named [task-change-unattributable {\"request\":\"7\"}]"},
      {"an offer that names nobody", {.number = 7, .body = "Closes #12\n\nOffered at " + kC1},
       "rev", Verdict::Approved, "", std::nullopt,
       "coded: the 'Offered at' line on request 7 names no account, so nothing says who offered "
       "the change standing on it \u2014 offer it again with 'qmr task submit', which writes the "
       "line [task-offered-without-attribution {\"request\":\"7\"}]"},
      {"the author's own", {.number = 7, .body = "Closes #12", .author = "rev"}, "rev",
       Verdict::Approved, "", std::nullopt, "coded: " + own},
      {"the offerer's own", {.number = 7, .body = offered, .author = "person"}, "dev",
       Verdict::Approved, "", std::nullopt, "coded: " + own},
      {"GitHub says it is one's own", {.number = 7, .body = offered}, "rev", Verdict::Approved, "",
       Gh{review({"--approve"}), "", 1,
          "failed to create review: GraphQL: Review Can not approve your own pull request"},
       "coded: " + own},
      {"another failure", {.number = 7, .body = offered}, "rev", Verdict::Changes, "redo",
       Gh{review({"--request-changes", "--body", "redo"}), "", 1, "HTTP 502"}, "ask-failed: HTTP 502"},
  };
  for (const Case& c : cases) {
    // The request and then the account are read before any check is decided, so even refused cases
    // make both runs.
    std::vector<Gh> runs = {{pr_view("7"), pr_rec(c.pr)}, {kApiUser, c.login + "\n"}};
    if (c.review) runs.push_back(*c.review);
    script(runs);
    auto done = board().verdict("7", c.verdict, c.text, kReviewer);
    EXPECT_EQ(error_of(done), c.error.empty() ? "(no error)" : c.error) << c.name;
    SCOPED_TRACE(c.name);
    expect_runs();
  }
  // A malformed id is missing at once, before the account is asked for.
  script({});
  EXPECT_EQ(error_of(board().verdict("x7", Verdict::Approved, "", kReviewer)),
            "missing: review request x7");
  expect_runs();
}

TEST_F(GithubBoard, FetchBringsTheOfferedCommitUnderALocalRef) {
  // The key of git's question whether the commit is already here; the table does not hold it, so
  // by default the answer is yes.
  const std::string present = "cat-file -e " + kC1 + "^{commit}";
  // After --end-of-options git takes what follows as names, so a branch cannot be read as an
  // option.
  const Args fetch{"fetch", "-q", "--end-of-options", "origin", "feature"};
  const Args update{"update-ref", "refs/changes/7", kC1};
  const Change change{"feature", kC1, "Change 7"};

  script({{pr_view("7"), pr_rec({.number = 7})}});
  auto fetched = board().fetch_change("7");
  ASSERT_TRUE(fetched) << error_of(fetched);
  // The last value tells whether a fetch was needed: the commit was present, so only the local ref
  // is written.
  EXPECT_EQ(*fetched, (Fetched{change, "refs/changes/7", false}));
  EXPECT_EQ(git_runs().back(), update);

  script({{pr_view("7"), pr_rec({.number = 7})}});
  // Missing on the first question only; after the fetch the default answer says the commit has
  // arrived.
  git_once_[present] = {{"", "", 1}};
  std::size_t before = git_runs().size();
  fetched = board().fetch_change("7");
  ASSERT_TRUE(fetched) << error_of(fetched);
  EXPECT_EQ(*fetched, (Fetched{change, "refs/changes/7", true}));
  auto runs = git_runs();
  // The second question is what proves that the branch brought the offered commit, and the ref is
  // written only after it.
  EXPECT_EQ(std::vector<Args>(runs.begin() + before, runs.end()),
            (std::vector<Args>{{"cat-file", "-e", kC1 + "^{commit}"},
                               fetch,
                               {"cat-file", "-e", kC1 + "^{commit}"},
                               update}));

  // A refused fetch or update-ref says git's first line, else "git exited <code>".
  struct Refusal {
    std::string words;
    RawOutput answer;
    std::string error;
  };
  const std::string fetch_words = "fetch -q --end-of-options origin feature";
  const std::string update_words = "update-ref refs/changes/7 " + kC1;
  // Each command is refused once with a message and once without, which leaves only the exit code
  // to report.
  for (const Refusal& r : {Refusal{fetch_words, {"", "fatal: no route\nmore\n", 128}, "fatal: no route"},
                           Refusal{fetch_words, {"", "", 1}, "git exited 1"},
                           Refusal{update_words, {"", "fatal: locked\n", 128}, "fatal: locked"},
                           Refusal{update_words, {"", "", 3}, "git exited 3"}}) {
    script({{pr_view("7"), pr_rec({.number = 7})}});
    // The commit has to look missing at first, otherwise the fetch under test would never run.
    git_once_[present] = {{"", "", 1}};
    git_once_[r.words] = {r.answer};
    EXPECT_EQ(error_of(board().fetch_change("7")), "ask-failed: " + r.error) << r.words;
  }

  script({{pr_view("7"), pr_rec({.number = 7})}});
  // Now the commit stays missing after the fetch as well, so the branch must have moved away from
  // what was offered.
  git_[present] = {"", "", 1};
  EXPECT_EQ(error_of(board().fetch_change("7")),
            "coded: branch feature does not carry " + kC1 + ", which is what request 7 offered "
            "\u2014 the branch has moved, and the change has to be offered again "
            "[task-branch-moved {\"branch\":\"feature\",\"request\":\"7\"}]");

  // What a pull request names reaches git only in forms git cannot take for an option.
  before = git_runs().size();
  // A branch name that begins with dashes is turned down before any git command is built from it.
  script({{pr_view("7"), pr_rec({.number = 7, .head = "--upload-pack=evil"})}});
  EXPECT_EQ(error_of(board().fetch_change("7")),
            "refused: request 7 is on the branch '--upload-pack=evil', which is not a branch name "
            "git accepts");
  // Without an offer line the head is used, and HEAD~1 is an expression git would resolve, not a
  // commit id.
  script({{pr_view("7"), pr_rec({.number = 7, .body = "Closes #12", .head_commit = "HEAD~1"})}});
  EXPECT_EQ(error_of(board().fetch_change("7")),
            "refused: request 7 offers 'HEAD~1', which is not a commit id \u2014 the change has to "
            "be offered again");
  // Both refusals happen without a single git run.
  EXPECT_EQ(git_runs().size(), before);
}

TEST_F(GithubBoard, IntegrateMergesTheApprovedPullRequest) {
  // Approved at the same commit that is offered, which is the state that lets a merge go ahead.
  const Pr approved{.number = 5, .decision = "APPROVED", .reviews = approval("rev", kC1, "t1")};
  struct Case {
    std::string name;
    Pr pr;
    std::optional<Gh> merge;
    std::string error;
  };
  // All three stay approved; they differ only in how the pull request ended and, for moved, at
  // which commit.
  Pr squashed = approved, moved = approved, closed = approved;
  squashed.state = "MERGED";
  moved.state = "MERGED";
  moved.head_commit = kC2;
  closed.state = "CLOSED";
  // An open pull request is merged with the approved commit given, so a head that moved meanwhile
  // is not merged. One already merged at that commit counts as done without another merge. A merge
  // at a different commit and a closed pull request without a merge are errors, each with its own
  // code.
  const std::vector<Case> cases = {
      {"open and approved: merged at the approved commit", approved,
       Gh{{"pr", "merge", "5", "-R", kSlug, "--squash", "--delete-branch", "--match-head-commit", kC1}},
       ""},
      {"already squash-merged", squashed, std::nullopt, ""},
      {"merged at another commit", moved, std::nullopt,
       "coded: task 12's change went into the trunk at " + kC2 + ", which is not the commit that "
       "was approved (" + kC1 + ") \u2014 what went in was not checked; a person has to look at "
       "the trunk [task-merged-unchecked {\"id\":\"12\"}]"},
      {"closed unmerged", closed, std::nullopt,
       "coded: the change of task 12 that was approved (" + kC1 + ") is no longer open on the "
       "forge \u2014 offer it again [task-change-not-open {\"id\":\"12\"}]"},
  };
  for (const Case& c : cases) {
    // A pull request belongs to exactly one of the two lists, chosen by its state, and the other
    // list answers empty.
    const std::string open = c.pr.state == "OPEN" ? pr_rec(c.pr) : "";
    const std::string done = c.pr.state == "OPEN" ? "" : pr_rec(c.pr);
    const std::vector<Gh> lists = {{pr_list("open", "1000"), open}, {pr_list("closed", "100"), done}};
    std::vector<Gh> runs;
    // The gate asks for the changes, the requests and the last request's standing.
    for (int i = 0; i < 2; ++i) {
      runs.push_back({issue_view("12"), issue_rec({})});
      runs.insert(runs.end(), lists.begin(), lists.end());
    }
    // The standing is read for request 5 by itself, after the two rounds that went by task.
    runs.push_back({pr_view("5"), pr_rec(c.pr)});
    // After the gate the task is checked and the lists are read once more, so the merge is decided
    // on the pull request as it is then.
    runs.push_back({issue_check("12"), "12\n"});
    runs.insert(runs.end(), lists.begin(), lists.end());
    if (c.merge) runs.push_back(*c.merge);
    script(runs);
    EXPECT_EQ(error_of(board().integrate("12")), c.error.empty() ? "(no error)" : c.error) << c.name;
    SCOPED_TRACE(c.name);
    expect_runs();
  }

  // The gate's refusal ends it before anything is merged.
  Pr unchecked = approved;
  // Without a decision or a review there is no verdict, while the offer and its request still
  // exist.
  unchecked.decision = "";
  unchecked.reviews = "";
  std::vector<Gh> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back({issue_view("12"), issue_rec({})});
    runs.push_back({pr_list("open", "1000"), pr_rec(unchecked)});
    runs.push_back({pr_list("closed", "100"), ""});
  }
  runs.push_back({pr_view("5"), pr_rec(unchecked)});
  // The script ends with the read of the standing: the gate stops the operation before the lists
  // are read a third time.
  script(runs);
  auto refused = board().integrate("12");
  ASSERT_FALSE(refused);
  // Only the code is compared, since the sentence comes from the gate and not from this board.
  EXPECT_EQ(refused.error().refusal.code, "task-not-approved-yet");
  expect_runs();
}

}  // namespace
}  // namespace qmr
