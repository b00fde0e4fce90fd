// qmr init's later steps against a fake gh and a fake keyring: the labels and the
// production environment on GitHub, this computer's signing key, the role worktrees made
// by qmr's own children, and the first task written on a board kept in git.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::install_fake;
using testing::read_file;
using testing::write_file;

// Keeps the raw run beside the parsed report, so a test can check the exit code and stderr along
// with the JSON. The value stays at its default when the output does not parse.
struct Report {
  testing::RunResult run;
  json::Value value;
};

// GoogleTest builds a new fixture for each test, so every test starts from a one-commit
// repository, an empty keyring folder and no rules for gh. A test that needs answers from GitHub
// writes gh.rules before it calls init, then reads the logs left behind.
class InitSteps : public ::testing::Test {
 protected:
  InitSteps() : repo_(iso_.path("projects/proj")) {
    testing::init_repo(iso_, repo_);
    commit_file(iso_, repo_, "README.md", "hello\n", "start");
    // fs::canonical throws for a path that does not exist, so the repository has to be made first.
    // The resolved form matters because a test compares it as text with the folder gh ran in, and
    // a symlink in the temporary path could make the two differ.
    repo_ = fs::canonical(repo_).string();
    install_fake(iso_, "fake-gh", "gh");
    install_fake(iso_, "fake-secret-tool", "secret-tool");
    testing::make_dirs(iso_.path("keyring"));
    env_ = {{"FAKE_KEYRING", iso_.path("keyring")},   {"FAKE_GH_LOG", iso_.path("gh.log")},
            {"FAKE_GH_RULES", iso_.path("gh.rules")}, {"FAKE_GH_STDIN_LOG", iso_.path("gh.stdin")},
            {"FAKE_GH_CWD_LOG", iso_.path("gh.cwd")}, {"USER", "ann"}};
    // A rule is the start of a gh command line, a tab, an exit code and, where there is output,
    // another tab and the text. A label command that fits no rule succeeds, which is how the
    // labels without one come out as created below.
    write_file(iso_.path("gh.rules"), "");
  }

  // `qmr init --yes --json` with the words; the report as read.
  Report init(std::vector<std::string> args, const EnvChanges& more = {}) {
    args.insert(args.begin(), {"init", "--yes", "--json"});
    EnvChanges env = env_;
    env.insert(env.end(), more.begin(), more.end());
    Report r{iso_.qmr(args, repo_, std::nullopt, env), {}};
    auto parsed = json::parse(r.run.out);
    // An ASSERT would not compile here, because those macros return from a void function. After a
    // parse failure the test therefore goes on with a default value.
    EXPECT_TRUE(parsed) << r.run.out << r.run.err;
    if (parsed) r.value = parsed.value();
    return r;
  }

  // A missing list gives an empty vector, while each entry of a list that is there must carry a
  // code.
  static std::vector<std::string> codes(const json::Value& report, std::string_view list) {
    std::vector<std::string> out;
    if (const json::Value* lines = report.find(list))
      for (const json::Value& l : lines->items) out.push_back(l.find("code")->str);
    return out;
  }
  // The line of the report's results with that code (the first), or null.
  static const json::Value* line(const json::Value& report, std::string_view code) {
    // The pointer leads into the report passed in, so it is good only until that report is
    // destroyed or assigned again by a further init().
    for (const json::Value& l : report.find("results")->items)
      if (l.find("code")->str == code) return &l;
    return nullptr;
  }
  // A null line or an absent key gives "(none)", so the result of line() can be passed straight in
  // and a missing line shows up as a failed comparison instead of a crash.
  static std::string param(const json::Value* line, std::string_view key) {
    const json::Value* v = line ? line->find("params")->find(key) : nullptr;
    return v ? v->str : "(none)";
  }
  static std::vector<std::string> details(const json::Value* line) {
    std::vector<std::string> out;
    if (line)
      for (const json::Value& d : line->find("details")->items) out.push_back(d.str);
    return out;
  }

  // A log that does not exist reads as empty, so a test can search it after clear_logs() even if
  // gh did not run in between.
  std::string log(std::string_view name) {
    const std::string p = iso_.path(name);
    return fs::exists(p) ? read_file(p) : "";
  }
  // Removing a file that is not there is no error for fs::remove, so this may run before the first
  // call too. gh.rules stays, and the caller writes it anew.
  void clear_logs() {
    for (const char* f : {"gh.log", "gh.stdin", "gh.cwd"}) fs::remove(iso_.path(f));
  }

  // Members are built in the order they are declared and repo_ takes its path from iso_, so iso_
  // must stay ahead of it.
  testing::Isolated iso_;
  std::string repo_;
  EnvChanges env_;
};

// The empty strings count as answers: without --boundary a run that has to write AGENTS.md is
// refused, and an empty --sections picks none.
const std::vector<std::string> kGithubRun = {"--provider", "github", "--boundary", "", "--sections", "",
                                             "--no-worktrees", "--no-first-task"};

TEST_F(InitSteps, GithubRunCreatesTheLabelsAndProtectsProduction) {
  // One label command exits with 1 and the other four fit no rule. The last rule fails the lookup
  // of the environment, so it is taken as missing; the request that creates it starts with "api -X
  // PUT" and so is not caught by that rule.
  write_file(iso_.path("gh.rules"),
             "label create needs-decision\t1\n"
             "api user --jq .id\t0\t4242\n"
             "repo view --json nameWithOwner --jq .nameWithOwner\t0\towner/proj\n"
             "api repos/owner/proj/environments/production\t1\n");
  Report r = init(kGithubRun);
  ASSERT_EQ(r.run.code, 0) << r.run.err << r.run.out;
  std::vector<std::string> got = codes(r.value, "results");
  // Drops the results that come before the labels. If no label was created the whole list goes,
  // and the comparison below fails.
  got.erase(got.begin(), std::find(got.begin(), got.end(), "label-created"));
  EXPECT_EQ(got, (std::vector<std::string>{"label-created", "label-not-created", "label-created", "label-created",
                                           "label-created", "environment-created", "environment-line-to-add",
                                           "environment-protects-nothing", "skipped-worktrees"}));
  EXPECT_EQ(param(line(r.value, "label-not-created"), "name"), "needs-decision");
  EXPECT_EQ(line(r.value, "label-not-created")->find("text")->str, "label needs-decision: already there, or no access");
  EXPECT_EQ(details(line(r.value, "environment-line-to-add")),
            (std::vector<std::string>{"jobs:", "  release:", "    environment: production"}));

  const std::string gh = log("gh.log");
  // Calls made before the first label are left out. From there on the exact text and order count,
  // with the account and the repository asked for ahead of the environment.
  const std::string calls = gh.substr(gh.find("label create"));
  EXPECT_EQ(calls,
            "label create in-progress --description Being worked on --color FBCA04\n"
            "label create needs-decision --description Waiting on a human decision --color D93F0B\n"
            "label create approved --description Reviewed and approved (single-account mode) --color 0052CC\n"
            "label create released --description A person has released this task to be worked on --color 1D76DB\n"
            "label create report-wanted --description Answer with a written report, not a change --color 5319E7\n"
            "api user --jq .id\n"
            "repo view --json nameWithOwner --jq .nameWithOwner\n"
            "api repos/owner/proj/environments/production\n"
            "api -X PUT repos/owner/proj/environments/production --input -\n");
  // 4242 is the output of the "api user" rule, sent on as a JSON number.
  EXPECT_EQ(log("gh.stdin"), "{\"reviewers\":[{\"type\":\"User\",\"id\":4242}]}\n");
  // gh finds the repository from the project's folder.
  const std::string cwd = log("gh.cwd");
  // Takes the last line of the log. Searching from size - 2 steps over the final newline: in
  // "/a\n/b\n" the search starts at 4, finds the newline at 2, and the text from 3 is "/b\n". With
  // a single line rfind gives npos, which plus 1 wraps to 0 and keeps the whole log.
  EXPECT_EQ(cwd.substr(cwd.rfind('\n', cwd.size() - 2) + 1), repo_ + "\n");
}

TEST_F(InitSteps, AnExistingEnvironmentKeepsItsReviewers) {
  // The label rule has no name in it, so it fits the five label commands alike. This time the
  // environment is found, with the team whose id is 7 as its reviewer.
  write_file(iso_.path("gh.rules"),
             "label create\t1\n"
             "api user --jq .id\t0\t4242\n"
             "repo view --json nameWithOwner --jq .nameWithOwner\t0\towner/proj\n"
             "api repos/owner/proj/environments/production\t0\t{\"name\":\"production\",\"protection_rules\":[{"
             "\"type\":\"required_reviewers\",\"reviewers\":[{\"type\":\"Team\",\"reviewer\":{\"id\":7,\"slug\":"
             "\"ops\"}}]}]}\n");
  Report r = init(kGithubRun);
  ASSERT_EQ(r.run.code, 0) << r.run.err << r.run.out;
  std::vector<std::string> got = codes(r.value, "results");
  EXPECT_EQ(std::count(got.begin(), got.end(), "label-not-created"), 5);
  EXPECT_EQ(std::count(got.begin(), got.end(), "label-created"), 0);
  EXPECT_NE(line(r.value, "environment-updated"), nullptr) << r.run.out;
  // The request has to repeat the reviewer already there beside the new one, or the team would be
  // missing from the list sent. Its id 7 moves from the nested reviewer object to the flat form,
  // and the account's 4242 follows.
  EXPECT_EQ(log("gh.stdin"), "{\"reviewers\":[{\"type\":\"Team\",\"id\":7},{\"type\":\"User\",\"id\":4242}]}\n");
}

TEST_F(InitSteps, WithoutAnAccountNoEnvironmentIsAskedFor) {
  // Signed out, then an account id that is not a number: no request is made either way,
  // and the advice still follows.
  for (const std::string& user : {std::string("api user\t1\n"), std::string("api user\t0\t1 } ]\n")}) {
    // The check below is for a call that is absent, so a log from the round before must not be
    // left to read.
    clear_logs();
    // The second answer starts with a digit: reading just the leading number would give 1, and
    // pasting the text in as it stands would break the JSON body.
    write_file(iso_.path("gh.rules"), "label create\t1\n" + user +
                                          "repo view --json nameWithOwner --jq .nameWithOwner\t0\towner/proj\n");
    Report r = init(kGithubRun);
    std::vector<std::string> got = codes(r.value, "results");
    got.erase(got.begin(), std::find(got.begin(), got.end(), "environment-line-to-add"));
    EXPECT_EQ(got, (std::vector<std::string>{"environment-line-to-add", "environment-protects-nothing", "skipped-worktrees"}))
        << user;
    // Both the lookup and the PUT carry this path, so one search rules out the two of them.
    EXPECT_EQ(log("gh.log").find("environments/production"), std::string::npos) << user;
  }
}

TEST_F(InitSteps, ProposeAsksForTheEnvironmentOnlyOfAnOwnerAndAName) {
  // gh's slug goes into an API path: one that is not "owner/name" would move the request.
  for (const auto& [slug, asked] : std::vector<std::pair<std::string, bool>>{
           {"owner/proj", true}, {"owner/../../user", false}, {"owner/proj/x", false}}) {
    clear_logs();
    // The rule answers {} for owner/proj, which is enough for "exists" to be non-null. With the
    // second slug, repos/owner/../../user/environments/production would resolve to
    // user/environments/production; the third has one slash too many.
    write_file(iso_.path("gh.rules"), "repo view --json nameWithOwner --jq .nameWithOwner\t0\t" + slug +
                                          "\napi repos/owner/proj/environments/production\t0\t{}\n");
    // init() would add --yes, so the proposal is asked for directly.
    auto run = iso_.qmr({"init", ".", "--propose", "--json", "--provider", "github"}, repo_, std::nullopt, env_);
    auto p = json::parse(run.out);
    ASSERT_TRUE(p) << run.out << run.err;
    const json::Value* env = p.value().find("environment");
    EXPECT_EQ(env->find("slug")->str, slug);
    EXPECT_EQ(log("gh.log").find("environments/production") != std::string::npos, asked) << slug;
    // Null means that GitHub was not asked, which differs from an answer that the environment is
    // missing.
    EXPECT_EQ(env->find("exists")->is_null(), !asked) << slug;
  }
}

TEST_F(InitSteps, SigningKeyIsMadeOnceAndAKeychainFailureRefuses) {
  const std::vector<std::string> args = {"--provider", "git", "--no-agents-md", "--no-worktrees", "--no-first-task"};
  Report r = init(args);
  EXPECT_EQ(r.run.code, 0) << r.run.err << r.run.out;
  EXPECT_EQ(codes(r.value, "results"), (std::vector<std::string>{"skipped-agents-md", "skipped-github-steps",
                                                                 "signing-key-created", "skipped-worktrees"}));
  // The fake secret-tool keeps what it stores under this folder, so its presence shows that the
  // key reached the keyring.
  EXPECT_TRUE(fs::is_directory(iso_.path("keyring/quillmere-signing-key")));

  r = init(args);
  EXPECT_EQ(r.run.code, 3) << r.run.err << r.run.out;
  // Index 2 is where the first run had signing-key-created. With the key found there, nothing is
  // left to do, hence exit code 3.
  EXPECT_EQ(codes(r.value, "results")[2], "signing-key-present");

  // No keychain tool at all: only git can be found.
  fs::create_directories(iso_.path("onlygit"));
  // The changed PATH hides the fake secret-tool, while git stays within reach so that the run gets
  // as far as the signing key.
  fs::create_symlink("/usr/bin/git", iso_.path("onlygit/git"));
  r = init(args, {{"PATH", iso_.path("onlygit")}});
  // Code 25 sets this refusal apart from those over AGENTS.md, which exit with 21.
  EXPECT_EQ(r.run.code, 25) << r.run.err;
  const std::string said = "no keychain tool found \u2014 neither `security` (macOS) nor `secret-tool` (Linux)";
  EXPECT_EQ(r.run.err, "qmr init: refused at step 5 (signing key) \u2014 the keychain said: " + said + "\n");
  const json::Value* refusal = r.value.find("refusal");
  // Stops the test when there is no refusal, since the lines below follow the pointer.
  ASSERT_TRUE(refusal && refusal->is_object()) << r.run.out;
  EXPECT_EQ(refusal->find("code")->str, "keychain-refused");
  EXPECT_EQ(refusal->find("params")->find("said")->str, said);
  EXPECT_EQ(refusal->find("step")->str, "signing key");
}

TEST_F(InitSteps, WorktreesAreMadeByQmrItself) {
  const std::vector<std::string> args = {"--provider", "git", "--no-agents-md", "--no-signing-key", "--no-first-task"};
  Report r = init(args);
  EXPECT_EQ(r.run.code, 0) << r.run.err << r.run.out;
  std::vector<std::string> names;
  // Walks the list itself because line() gives just the first match, and three are expected here.
  for (const json::Value& l : r.value.find("results")->items)
    if (l.find("code")->str == "worktree") names.push_back(param(&l, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"proj-developer", "proj-reviewer", "proj-maintainer"})) << r.run.out;
  for (const char* role : {"developer", "reviewer", "maintainer"}) {
    // For developer this is the folder .worktrees/proj-developer, on a branch of the same name,
    // with a ROLE file that holds the bare role.
    const std::string wt = repo_ + "/.worktrees/proj-" + role;
    EXPECT_EQ(read_file(wt + "/.agents/ROLE"), std::string(role) + "\n");
    EXPECT_EQ(testing::git_text(iso_, wt, {"branch", "--show-current"}), std::string("proj-") + role);
  }

  // Over existing worktrees the children run again and change nothing.
  r = init(args);
  // Worktrees that were already there are still reported as "worktree", so it is the exit code
  // that tells a run without changes from the first one.
  EXPECT_EQ(r.run.code, 3) << r.run.err << r.run.out;
  const std::vector<std::string> again = codes(r.value, "results");
  EXPECT_EQ(std::count(again.begin(), again.end(), "worktree"), 3);

  // A child that fails: each role is still tried, and each says how to see why.
  write_file(iso_.path("failing-qmr"), "#!/bin/sh\nexit 1\n", 0755);
  // QMR_SELF names the program that init starts as its child, while the init run itself is still
  // the real one.
  r = init(args, {{"QMR_SELF", iso_.path("failing-qmr")}});
  std::vector<std::vector<std::string>> failed;
  for (const json::Value& l : r.value.find("results")->items)
    if (l.find("code")->str == "worktree-failed") failed.push_back(details(&l));
  EXPECT_EQ(failed, (std::vector<std::vector<std::string>>{
                        {"qmr proj developer"}, {"qmr proj reviewer"}, {"qmr proj maintainer"}}));

  // No such program: neither the worktrees nor the first task can be made.
  write_file(repo_ + "/AGENTS.md", "provider: git\n");
  // The first-task step is left on this time, so both steps that start a child have to report the
  // missing program.
  r = init({"--provider", "git", "--no-signing-key"}, {{"QMR_SELF", iso_.path("nothing-here")}});
  EXPECT_EQ(param(line(r.value, "worktrees-no-qmr"), "qmr"), iso_.path("nothing-here")) << r.run.out;
  EXPECT_EQ(param(line(r.value, "first-task-no-qmr"), "qmr"), iso_.path("nothing-here")) << r.run.out;
}

TEST_F(InitSteps, FirstTaskIsWrittenOnAGitBoard) {
  // The board is kept in git, so the run gets a remote to work with: a bare repository inside the
  // isolated folder that already has main.
  const std::string origin = iso_.path("origin.git");
  testing::init_bare(iso_, origin);
  testing::git_in(iso_, repo_, {"remote", "add", "origin", origin});
  testing::git_in(iso_, repo_, {"push", "-q", "origin", "main"});
  const std::vector<std::string> args = {"--provider", "git", "--boundary", "", "--sections", "", "--commit",
                                         "--no-worktrees"};

  // Without a key, writing the task would make one unasked.
  Report r = init({"--provider", "git", "--boundary", "", "--sections", "", "--no-worktrees", "--no-signing-key"});
  const json::Value* no_key = line(r.value, "first-task-no-key");
  ASSERT_NE(no_key, nullptr) << r.run.out;
  EXPECT_EQ(details(no_key), (std::vector<std::string>{"qmr task new \"Set up tests and a linter\""}));
  // The run without a key may leave an uncommitted AGENTS.md. Removing it lets the next run write
  // and commit the file itself.
  fs::remove(repo_ + "/AGENTS.md");

  r = init(args);
  ASSERT_EQ(r.run.code, 0) << r.run.err << r.run.out;
  std::vector<std::string> got = codes(r.value, "results");
  got.erase(got.begin(), std::find(got.begin(), got.end(), "signing-key-created"));
  EXPECT_EQ(got, (std::vector<std::string>{"signing-key-created", "skipped-worktrees", "first-task-no-tests",
                                           "first-task-sync-first", "first-task-written"}))
      << r.run.out;
  const json::Value* written = line(r.value, "first-task-written");
  // The id is made during the run, so it is read from the report and then has to match in the
  // advice and in the task list.
  const std::string id = param(written, "id");
  EXPECT_EQ(param(written, "title"), "Set up tests and a linter");
  // Both this reference and the pointer above lead into r.value, so they must be used before r is
  // assigned again.
  const json::Value& next = r.value.find("next")->items.back();
  EXPECT_EQ(next.find("code")->str, "next-first-task-git");
  EXPECT_EQ(details(&next), (std::vector<std::string>{"qmr task mark " + id + " released"}));

  testing::RunResult list = iso_.qmr({"task", "list", "--json", "--repo", repo_}, repo_, std::nullopt, env_);
  auto board = json::parse(list.out);
  ASSERT_TRUE(board) << list.out << list.err;
  const json::Value& tasks = *board.value().find("tasks");
  // An ASSERT, because items[0] below would be out of range on an empty board.
  ASSERT_EQ(tasks.items.size(), 1u) << list.out;
  EXPECT_EQ(tasks.items[0].find("id")->str, id);
  EXPECT_EQ(tasks.items[0].find("title")->str, "Set up tests and a linter");
  // The task was signed with the key init made, not with one made on the way.
  const auto keys = fs::directory_iterator(iso_.path("keyring/quillmere-signing-key"));
  // A second key made while the task was being signed would leave two entries here.
  EXPECT_EQ(std::distance(fs::begin(keys), fs::end(keys)), 1);

  // A board that holds tasks gets no second one.
  r = init(args);
  // The arguments are the same as before, so what holds the second task back is the one already on
  // the board.
  EXPECT_NE(line(r.value, "first-task-board-has-tasks"), nullptr) << r.run.out;
  EXPECT_EQ(line(r.value, "first-task-written"), nullptr);
}

}  // namespace
}  // namespace qmr
