/*
 * Drives the gh port through a scripted gh that records the calls made and answers with replies
 * set beforehand. Each test sets up the script, takes a Gh from it, calls operations and then
 * looks at the recorded calls or at the result that came back. One test compares whole command
 * lines by position; another looks at what travels beside them, on standard input and in what the
 * runner is told to keep. The last two follow a failure from exit code and standard error to the
 * sentence GhError makes of it.
 */
#include "core/sys/gh.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/scripted_gh.h"

namespace qmr::sys {
namespace {

using testing::GhReply;
using testing::ScriptedGh;

// The words gh is started with: the fake gh of the black-box tests, and GitHub itself,
// answer these exact commands.
TEST(GhPort, WordsOfEachOperation) {
  ScriptedGh script;
  // The empty pattern answers whatever words come, with exit 0 and no output. Results are thrown
  // away below, since this test is about the words alone.
  script.on({}, GhReply{0, "", ""});
  const Gh gh = script.gh("/repo");
  // An empty repository: the operations then leave out "-R" and gh works the repository out from
  // the folder.
  const std::optional<std::string> here;
  // The lambdas hold `gh` and `here` by reference, so both must outlive the loop that calls them.
  const struct {
    std::function<void()> op;
    Args words;
  } cases[] = {
      {[&] { (void)gh.version(); }, {"--version"}},
      {[&] { (void)gh.auth_status(); }, {"auth", "status"}},
      {[&] { (void)gh.login(); }, {"api", "user", "--jq", ".login"}},
      {[&] { (void)gh.account_id(); }, {"api", "user", "--jq", ".id"}},
      {[&] { (void)gh.repo_slug(); }, {"repo", "view", "--json", "nameWithOwner", "--jq", ".nameWithOwner"}},
      {[&] { (void)gh.label_names(here, 1000); },
       {"label", "list", "--limit", "1000", "--json", "name", "--jq", ".[].name"}},
      {[&] { (void)gh.label_names("o/r", 100); },
       {"label", "list", "-R", "o/r", "--limit", "100", "--json", "name", "--jq", ".[].name"}},
      {[&] { (void)gh.create_label("approved", here, "Reviewed", "0052CC", false); },
       {"label", "create", "approved", "--description", "Reviewed", "--color", "0052CC"}},
      {[&] { (void)gh.create_label("in-progress", "o/r", "Being worked on", "FBCA04", true); },
       {"label", "create", "in-progress", "-R", "o/r", "--description", "Being worked on", "--color",
        "FBCA04", "--force"}},
      {[&] { (void)gh.view_issue("7", "o/r", "number", ".number"); },
       {"issue", "view", "7", "-R", "o/r", "--json", "number", "--jq", ".number"}},
      {[&] { (void)gh.view_issue("7", here, "labels,state", ".state"); },
       {"issue", "view", "7", "--json", "labels,state", "--jq", ".state"}},
      {[&] { (void)gh.list_issues("o/r", "open", "1000", "title", ".[]"); },
       {"issue", "list", "-R", "o/r", "--state", "open", "--limit", "1000", "--json", "title", "--jq", ".[]"}},
      {[&] { (void)gh.create_issue("o/r", "T", "B"); },
       {"issue", "create", "-R", "o/r", "--title", "T", "--body", "B"}},
      {[&] { (void)gh.comment(GhItem::Issue, "7", "o/r", "hi"); },
       {"issue", "comment", "7", "-R", "o/r", "--body", "hi"}},
      {[&] { (void)gh.comment(GhItem::PullRequest, "8", here, "hi"); }, {"pr", "comment", "8", "--body", "hi"}},
      {[&] { (void)gh.set_issue_open("7", "o/r", false); }, {"issue", "close", "7", "-R", "o/r"}},
      {[&] { (void)gh.set_issue_open("7", "o/r", true); }, {"issue", "reopen", "7", "-R", "o/r"}},
      {[&] { (void)gh.edit_issue_labels("7", "o/r", {"a"}, {"b", "c"}); },
       {"issue", "edit", "7", "-R", "o/r", "--add-label", "a", "--remove-label", "b", "--remove-label", "c"}},
      {[&] { (void)gh.list_pull_requests("o/r", "open", "1000", "f", "j"); },
       {"pr", "list", "-R", "o/r", "--state", "open", "--limit", "1000", "--json", "f", "--jq", "j"}},
      {[&] { (void)gh.list_pull_requests("o/r", "closed", "50", "f", "j", "\"Closes #7\" in:body"); },
       {"pr", "list", "-R", "o/r", "--state", "closed", "--search", "\"Closes #7\" in:body", "--limit", "50",
        "--json", "f", "--jq", "j"}},
      {[&] { (void)gh.open_pull_requests("o/r", "f", "100", "j"); },
       {"pr", "list", "-R", "o/r", "--state", "open", "--json", "f", "--limit", "100", "--jq", "j"}},
      {[&] { (void)gh.branch_pull_requests("b", "f", "j"); },
       {"pr", "list", "--head", "b", "--state", "open", "--json", "f", "--jq", "j"}},
      {[&] { (void)gh.view_pull_request("8", "o/r", "f", "j"); },
       {"pr", "view", "8", "-R", "o/r", "--json", "f", "--jq", "j"}},
      {[&] { (void)gh.create_pull_request("o/r", true, "h", "main", "T", "B"); },
       {"pr", "create", "-R", "o/r", "--draft", "--head", "h", "--base", "main", "--title", "T", "--body", "B"}},
      {[&] { (void)gh.create_pull_request("o/r", false, "h", "main", "T", "B"); },
       {"pr", "create", "-R", "o/r", "--head", "h", "--base", "main", "--title", "T", "--body", "B"}},
      {[&] { (void)gh.edit_pull_request("8", "o/r", "T", "B"); },
       {"pr", "edit", "8", "-R", "o/r", "--title", "T", "--body", "B"}},
      {[&] { (void)gh.mark_ready("8", "o/r"); }, {"pr", "ready", "8", "-R", "o/r"}},
      {[&] { (void)gh.squash_merge("8", "o/r", "abc"); },
       {"pr", "merge", "8", "-R", "o/r", "--squash", "--delete-branch", "--match-head-commit", "abc"}},
      {[&] { (void)gh.review("8", "o/r", GhReview::Approve, std::nullopt); },
       {"pr", "review", "8", "-R", "o/r", "--approve"}},
      {[&] { (void)gh.review("8", "o/r", GhReview::Approve, "fine"); },
       {"pr", "review", "8", "-R", "o/r", "--approve", "--body", "fine"}},
      {[&] { (void)gh.review("8", "o/r", GhReview::RequestChanges, "no"); },
       {"pr", "review", "8", "-R", "o/r", "--request-changes", "--body", "no"}},
      {[&] { (void)gh.environment("o/r", "production"); }, {"api", "repos/o/r/environments/production"}},
      {[&] { (void)gh.put_environment("o/r", "production", "{}"); },
       {"api", "-X", "PUT", "repos/o/r/environments/production", "--input", "-"}},
      {[&] { (void)gh.search({"prs", "--owner", "o"}); }, {"search", "prs", "--owner", "o"}},
  };
  // Calls are made in table order and compared by index afterwards, so call i belongs to case i
  // just as long as an operation starts gh exactly once.
  for (const auto& c : cases) c.op();
  const auto calls = script.calls();
  // Asserted before the loop: with more calls than cases, cases[i] would read past the table, and
  // with fewer the pairs would be shifted.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].program, "gh");
    // Whole vectors are compared, so the order of words counts too: list_pull_requests puts
    // "--limit" before "--json", open_pull_requests after it.
    EXPECT_EQ(calls[i].args, cases[i].words);
    // The folder goes along even where "-R" already names the repository.
    EXPECT_EQ(calls[i].cwd, "/repo") << i;
    EXPECT_TRUE(calls[i].env.empty()) << i;
  }
}

// The request body goes on standard input, never on the command line; a token is never read.
TEST(GhPort, BodyOnInputAndTokenUnread) {
  ScriptedGh script;
  // The token reply prints something on purpose: has_token must succeed by exit code and leave
  // that output alone. put_environment has no reply of its own and falls to the empty pattern.
  script.on({"auth", "token"}, GhReply{0, "gho_secret\n", ""}).on({}, GhReply{0, "", ""});
  const Gh gh = script.gh();
  ASSERT_TRUE(gh.has_token().ok());
  ASSERT_TRUE(gh.put_environment("o/r", "production", R"({"reviewers":[]})").ok());
  const auto calls = script.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The request itself asks for the status alone. With Keep::Text, the default of Gh::run, the
  // token would come back to the port.
  EXPECT_EQ(calls[0].keep, Keep::Status);
  EXPECT_EQ(calls[0].cwd, std::nullopt);
  // The body arrives byte for byte; the closing "--input -" among the words is what tells gh to
  // read it from there.
  EXPECT_EQ(calls[1].input, R"({"reviewers":[]})");
}

// Three scripted replies cover an answer with a warning, a refusal with two lines of standard
// error and a silent refusal; a fourth command has no reply set.
TEST(GhPort, ErrorsSayWhatGhSaid) {
  ScriptedGh answers;
  answers.on({"search", "a"}, GhReply{0, "answer\n", "a warning"})
      .on({"search", "b"}, GhReply{1, "printed anyway", "HTTP 404: Not Found\r\nsecond line\n"})
      .on({"search", "c"}, GhReply{4, "", ""});
  const Gh port = answers.gh();
  // Exit 0 decides: the warning neither turns the answer into an error nor mixes with it, and the
  // answer keeps its line feed.
  EXPECT_EQ(port.search({"a"}).value(), "answer\n");
  auto failed = port.search({"b"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, GhError::Kind::Failed);
  EXPECT_EQ(failed.error().code, 1);
  // Standard error stays whole, carriage return included, for callers that tell refusals apart by
  // it; text() below cuts it to "HTTP 404: Not Found", without the "\r".
  EXPECT_EQ(failed.error().stderr_text, "HTTP 404: Not Found\r\nsecond line\n");
  EXPECT_EQ(failed.error().text(), "HTTP 404: Not Found");
  auto silent = port.search({"c"});
  EXPECT_EQ(silent.error().text(), "gh exited 4");
  EXPECT_EQ(silent.error().first_error_line(), "");
  // An unscripted command fails with its own words in the message, so a wrong word in a test shows
  // up by name.
  EXPECT_EQ(port.search({"x"}).error().text(), "no scripted answer for: gh search x");
}

// A start that fails has no exit code or standard error to report, so the sentence is made from
// the RunError kept in `start`.
TEST(GhPort, NotStartedWhenGhIsNotThere) {
  ScriptedGh script;
  script.missing();
  auto run = script.gh().login();
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, GhError::Kind::NotStarted);
  EXPECT_EQ(run.error().text(), "gh is not installed");
  // The kept RunError has its own wording for the same failure; GhError::text does not simply pass
  // it on.
  EXPECT_EQ(run.error().start.text(), "gh: command not found");
  // Built by hand to reach the other way of not starting: gh is there but the system refuses, and
  // the system's message then follows "gh: ".
  const GhError io{{GhError::Kind::NotStarted, RunError{RunError::Kind::Io, "gh", "Permission denied"}, {}, 0}};
  EXPECT_EQ(io.text(), "gh: Permission denied");
}

}  // namespace
}  // namespace qmr::sys
