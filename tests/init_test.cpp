// qmr init as a person and as the app's wizard run it, against real repositories in an
// isolated folder, without the network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "core/json.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_in;
using testing::git_text;

// Passed to the qmr runs of these tests. Facts that would have to be asked of GitHub come back as
// null in a proposal.
const EnvChanges kOffline = {{"QMR_NO_NETWORK", "1"}};

// The repository sits in the projects folder under the name proj, so init has no link to make for
// it. The test of refused names builds its own repositories under work/ for that reason.
class Init : public ::testing::Test {
 protected:
  Init() : repo_(iso_.path("projects/proj")) {
    testing::init_repo(iso_, repo_);
    commit_file(iso_, repo_, "README.md", "hello\n", "start");
  }
  // The words are taken by value because "init" is put in front of them. Without input the run
  // gets no text for its questions, so such a test must answer them through flags.
  testing::RunResult init(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    args.insert(args.begin(), "init");
    return iso_.qmr(args, repo_, input, kOffline);
  }
  // Takes the list itself, not the report, so the caller looks it up and the key has to be there.
  std::vector<std::string> codes(const json::Value& lines) {
    std::vector<std::string> out;
    for (const json::Value& l : lines.items) out.push_back(l.find("code")->str);
    return out;
  }
  // Must stay ahead of repo_, whose path is made from it in the constructor.
  testing::Isolated iso_;
  std::string repo_;
};

TEST_F(Init, UsageErrorsAndHelp) {
  // Each case pairs the words after "init" with the message expected for them, less the "qmr: " in
  // front. The last two show that --propose and --json are each refused when given alone.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--trunk"}, "--trunk needs a value"},
      {{"--provider", "gitlab"}, "--provider must be one of github, git — not 'gitlab'"},
      {{"--claude-md-line", "12"}, "--claude-md-line takes the 16-digit fingerprint --propose --json reported, not '12'"},
      {{"--sections", "a,,b"},
       "--sections takes the ids --propose --json reported, separated by commas ('' for none) — not 'a,,b'"},
      {{"a", "b"}, "unexpected argument 'b' — repo is already 'a'"},
      // The empty word leaves the repository word unset, so the next word takes it.
      {{"", "a", "b"}, "unexpected argument 'b' — repo is already 'a'"},
      {{"a", ""}, "unexpected argument '' — repo is already 'a'"},
      {{"--trunk=main"}, "unknown flag '--trunk=main' for init — see 'qmr init --help'"},
      {{"--boundary", "a\nb"}, "--boundary must be one line of plain text"},
      {{"--survey", "--propose"}, "--survey only looks, and so does --propose — use one"},
      {{"--propose"}, "--propose requires --json — see 'qmr init --help'"},
      {{"--json"}, "--json goes with --propose or --yes — see 'qmr init --help'"},
  };
  // Standard output must stay empty and stderr is compared whole, so a program that reads the JSON
  // is not handed half an answer and a person sees one line.
  for (const auto& [args, message] : cases) {
    auto r = init(args);
    EXPECT_EQ(r.code, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qmr: " + message + "\n");
  }
  // --json alone is refused above, yet with --help beside it the help is printed and the code is
  // 0.
  auto help = init({"--json", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: qmr init [repo | .] [flags]\n")) << help.out;
}

TEST_F(Init, ProposeAnswersEveryKeyInOrderWithNullsOffline) {
  auto r = init({".", "--propose", "--json", "--provider", "github"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  // The members come in the order they were written, so this comparison fails when a key is moved
  // or added as well as when one is dropped.
  std::vector<std::string> keys;
  for (const json::Member& m : v.value().members) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "dir", "prerequisites", "branch", "trunk", "stack", "tests",
                                             "agents_md", "boundary_given", "labels", "environment", "worktrees",
                                             "first_task", "survey", "link", "provider", "provider_line",
                                             "signing_key", "claude_md", "claude_md_shadows", "codes"}));
  const json::Value& p = v.value();
  EXPECT_EQ(p.find("repo")->str, "proj");
  EXPECT_EQ(p.find("branch")->str, "main");
  // Null says that the fact was not looked up, so a reader can tell it from an empty list of
  // labels or an environment known to be missing. The keys stay in place either way.
  EXPECT_TRUE(p.find("labels")->find("existing")->is_null());
  EXPECT_TRUE(p.find("environment")->find("slug")->is_null());
  EXPECT_TRUE(p.find("environment")->find("exists")->is_null());
  EXPECT_TRUE(p.find("signing_key")->find("exists")->is_null());
  EXPECT_TRUE(p.find("agents_md")->find("content")->is_string());
  EXPECT_EQ(p.find("first_task")->find("title")->str, "Set up tests and a linter");
  EXPECT_TRUE(p.find("link")->is_null());  // named through the projects directory already
  // A proposal carries the text of the file in agents_md but leaves the folder as it was.
  EXPECT_FALSE(fs::exists(repo_ + "/AGENTS.md"));
}

TEST_F(Init, YesJsonRefusesWithoutBoundaryAndForAnUnknownProvider) {
  // Leaving --boundary out is not the same as giving an empty one: here it is missing and the run
  // refuses, while the second run gives "" and gets past that question.
  auto r = init({"--yes", "--json", "--provider", "git"});
  EXPECT_EQ(r.code, 21) << r.err;
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ(v.value().find("outcome")->str, "refused");
  EXPECT_EQ(v.value().find("refusal")->find("code")->str, "no-boundary");
  EXPECT_EQ(v.value().find("refusal")->find("step")->str, "AGENTS.md");
  EXPECT_FALSE(fs::exists(repo_ + "/AGENTS.md"));

  // Now the file is there and names a provider that qmr does not know. The boundary is given, so
  // the refusal has to come from the provider line, even though --provider is left out.
  commit_file(iso_, repo_, "AGENTS.md", "# Agents\nprovider: gitlab\n", "agents");
  r = init({"--yes", "--json", "--boundary", ""});
  EXPECT_EQ(r.code, 21) << r.err;
  EXPECT_NE(r.err.find("refused at step 1 (AGENTS.md)"), std::string::npos) << r.err;
}

// A new project's link name never shares its tmux session with another project, nor
// takes the desktop app's terminal view: running members are found by that session.
TEST_F(Init, ANameWhoseTmuxSessionIsTakenIsRefusedAndNothingLinked) {
  const std::string dash = " \u2014 ";
  // Each row holds the new folder, the project that already has the session (empty for none) and
  // the whole message. web.app and web_app both give qmr-web_app, because "." turns into "_"; the
  // second name needs no rival, as its session is kept for the desktop app.
  for (const auto& [folder, owner, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"web_app", "web.app",
            "qmr: web_app would share the tmux session qmr-web_app with the project web.app (\".\" and \":\" both "
            "become \"_\")" + dash + "rename " + iso_.path("work/web_app") + " and try again; nothing was linked or written"},
           {"app-terminal-view", "",
            "qmr: app-terminal-view would get the tmux session qmr-app-terminal-view, which the desktop app keeps for "
            "its terminal view" + dash + "rename " + iso_.path("work/app-terminal-view") +
                " and try again; nothing was linked or written"}}) {
    // Outside the projects folder, so init would have to link the repository under its folder
    // name, and that is where the name is checked.
    const std::string repo = iso_.path("work/" + folder);
    testing::init_repo(iso_, repo);
    commit_file(iso_, repo, "README.md", "hello\n", "start");
    // An empty folder in the projects directory is enough to count as a project that holds the
    // name.
    if (!owner.empty()) testing::make_dirs(iso_.path("projects/" + owner));
    // Even --survey, which only looks, is refused.
    auto r = iso_.qmr({"init", "--survey"}, repo, std::nullopt, kOffline);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, text + "\n");
    EXPECT_FALSE(fs::exists(iso_.path("projects/" + folder)));
  }
}

TEST_F(Init, GitProviderRunCommitsAndARerunHasNothingToDo) {
  // The later steps are switched off by flags, so the results come down to AGENTS.md and one line
  // for each step skipped.
  const std::vector<std::string> args = {"--yes", "--json", "--provider", "git", "--boundary", "", "--commit",
                                         "--no-signing-key", "--no-worktrees", "--no-first-task", "--sections", ""};
  auto r = init(args);
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ(v.value().find("outcome")->str, "done");
  EXPECT_EQ(codes(*v.value().find("results")),
            (std::vector<std::string>{"agents-md-written", "agents-md-committed", "skipped-github-steps",
                                      "skipped-signing-key", "skipped-worktrees"}));
  EXPECT_EQ(codes(*v.value().find("next")), (std::vector<std::string>{"next-sign-in"}));
  EXPECT_EQ(git_text(iso_, repo_, {"log", "-1", "--format=%s"}), "Add AGENTS.md (qmr init)");
  // The commit must hold AGENTS.md and nothing else from the folder.
  EXPECT_EQ(git_text(iso_, repo_, {"show", "--name-only", "--format=", "HEAD"}), "AGENTS.md");
  EXPECT_NE(testing::read_file(repo_ + "/AGENTS.md").find("provider: git"), std::string::npos);

  r = init(args);
  // Exit code 3 goes with the outcome nothing_to_do, which lets a caller tell a rerun from a run
  // that changed something without reading the JSON.
  EXPECT_EQ(r.code, 3) << r.err << r.out;
  v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ(v.value().find("outcome")->str, "nothing_to_do");
  EXPECT_EQ(codes(*v.value().find("results"))[0], "agents-md-left-alone");
}

TEST_F(Init, NoAgentsMdAsksForOneInTheAdvice) {
  // A FIFO in its place is no AGENTS.md either, and the run never waits on it.
  for (bool fifo : {false, true}) {
    if (fifo) {
      // Opening a FIFO to read waits until someone opens it to write, so a run that tried to read
      // this one would hang. mkfifo fails if the name is taken, so this also shows that the first
      // round left no AGENTS.md.
      ASSERT_EQ(::mkfifo((repo_ + "/AGENTS.md").c_str(), 0600), 0);
    }
    auto r = init({"--yes", "--json", "--provider", "git", "--no-agents-md", "--no-signing-key", "--no-worktrees"});
    EXPECT_EQ(r.code, 3) << r.err;
    auto v = json::parse(r.out);
    ASSERT_TRUE(v) << r.out;
    // Both rounds must give the same first result and the same first advice, as if the FIFO were
    // not there.
    EXPECT_EQ(codes(*v.value().find("results"))[0], "skipped-agents-md");
    EXPECT_EQ(codes(*v.value().find("next"))[0], "next-create-agents-md");
  }
}

TEST_F(Init, ProviderLineKeepsCrlfAndNeverGoesThroughALink) {
  // The file starts with a UTF-8 byte order mark and ends its lines with CRLF, both of which have
  // to come through the edit.
  commit_file(iso_, repo_, "AGENTS.md", "\xEF\xBB\xBF# Agents\r\nSome text.\r\n", "agents");
  auto r = init({"--yes", "--json", "--provider", "git", "--provider-line", "--commit", "--no-signing-key",
                 "--no-worktrees"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  // The new line goes right under the heading, with a blank line after it, and the lines added end
  // in CRLF like the rest. The byte order mark is still at the very start.
  EXPECT_EQ(testing::read_file(repo_ + "/AGENTS.md"),
            "\xEF\xBB\xBF# Agents\r\nprovider: git  # where the team keeps its work: git (in this repository) or "
            "github — see docs/adding-a-project.md\r\n\r\nSome text.\r\n");
  EXPECT_NE(r.out.find("provider-line-added-committed"), std::string::npos) << r.out;

  // A link at AGENTS.md: the file it points at is never written.
  testing::write_file(iso_.path("elsewhere.md"), "# Elsewhere\n");
  // create_symlink fails on a name that exists, so the real file has to go first.
  fs::remove(repo_ + "/AGENTS.md");
  fs::create_symlink(iso_.path("elsewhere.md"), repo_ + "/AGENTS.md");
  r = init({"--yes", "--json", "--provider", "git", "--provider-line", "--no-signing-key", "--no-worktrees"});
  EXPECT_EQ(testing::read_file(iso_.path("elsewhere.md")), "# Elsewhere\n");
  EXPECT_NE(r.out.find("provider-line-is-link"), std::string::npos) << r.out;
}

TEST_F(Init, IntentToAddEntryRefusesTheCommit) {
  // An intent-to-add entry for AGENTS.md without the file: the commit must not overwrite it.
  testing::write_file(repo_ + "/AGENTS.md", "");
  // git add -N needs the file on disk, which is why it is written first and removed afterwards.
  // What remains is an index entry without content.
  git_in(iso_, repo_, {"add", "-N", "AGENTS.md"});
  fs::remove(repo_ + "/AGENTS.md");
  auto r = init({"--yes", "--json", "--provider", "git", "--boundary", "", "--commit", "--no-signing-key",
                 "--no-worktrees"});
  EXPECT_EQ(r.code, 21) << r.err << r.out;
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  // The code names the index entry as the cause, so the refusal is not mistaken for the one over a
  // missing boundary, which exits with 21 as well.
  EXPECT_EQ(v.value().find("refusal")->find("code")->str, "agents-md-commit-index-intent-to-add");
}

TEST_F(Init, SurveyPrintsForAPerson) {
  auto r = init({"--survey"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  // Looking must not leave a file behind.
  EXPECT_FALSE(fs::exists(repo_ + "/AGENTS.md"));
}

TEST_F(Init, InteractiveRunTakesAnswersFromStandardInput) {
  // No sections are proposed here; the answers: write the file, skip the worktrees.
  auto r = init({"--provider", "git", "--no-signing-key"}, std::string("y\nn\n"));
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  // Questions go to stderr and results to stdout, so the output can be piped without the prompts
  // in it.
  EXPECT_NE(r.err.find("Write this file? (y/n)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("written: " + repo_ + "/AGENTS.md"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("worktree:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done. Next:"), std::string::npos);
}

}  // namespace
}  // namespace qmr
