/*
 * Checks the survey at two levels: the functions that work on text alone, fed with literal logs
 * and file contents, and survey_repository run on git repositories set up for each test. Helpers
 * reduce proposals to ids and items to codes, so one comparison covers both content and order.
 * Many expectations spell out whole sentences, which means a changed wording fails here as well as
 * a changed rule.
 */
#include "core/init/survey_carry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/git_repos.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::commit_file;
using testing::git_in;
using testing::init_repo;
using testing::write_file;

// One commit of `git log --format=%x1e%s --name-only` output.
std::string commit(const std::string& subject, const Strings& files) {
  // The separator leads, and a blank line parts subject and file names, as in git's own output.
  std::string out = "\x1e" + subject + "\n\n";
  for (const auto& f : files) out += f + "\n";
  return out;
}

Strings ids(const std::vector<SurveyProposal>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

Strings codes(const std::vector<SurveyItem>& items) {
  Strings out;
  for (const auto& i : items) out.push_back(i.code);
  return out;
}

TEST(SurveyHistory, CountsCommitsAndFolders) {
  std::string log;
  for (int i = 0; i < 49; ++i) log += commit("c" + std::to_string(i), {"README.md"});
  // 49 commits are one short of the limit; the fiftieth, added below without any files, still
  // counts and ends the thin state.
  EXPECT_TRUE(history_from_log(log).thin);
  EXPECT_EQ(history_from_log(log).commits, 49u);
  EXPECT_TRUE(history_from_log(log).top.empty());  // root files count for no folder
  log += commit("c49", {});
  EXPECT_FALSE(history_from_log(log).thin);

  const std::string subject80(80, 's'), subject81(81, 't');
  // Six commits, each for an edge: a subject one character too long, one of exactly 80, one with a
  // tab and a carriage return, a folder name with a control character, and commits without files.
  // The text ahead of the first separator must not be counted.
  const SurveyHistory h = history_from_log(
      "ignored before the first separator" + commit(subject81, {"b/1", "b/2", "a/x"}) + commit(subject80, {"c/1", "b/3"}) +
      commit("tab\there\r", {"d/1", "e/1", "f/1", "a/2", "x\x01y/1"}) + commit("4", {}) + commit("5", {}) +
      commit("6", {}));
  EXPECT_EQ(h.commits, 6u);
  // The tab shows as "?" while the carriage return at the end is gone. Subject "6" is counted as a
  // commit but is the sixth, so it is not listed.
  EXPECT_EQ(h.recent, (Strings{std::string(80, 't') + "\u2026", subject80, "tab?here", "4", "5"}));
  // b twice (two files of one commit count once there), a twice; then c, d, e, f once each:
  // five kept, equal counts in byte order.
  EXPECT_EQ(h.top, (std::vector<SurveyTouched>{{"a", 2}, {"b", 2}, {"c", 1}, {"d", 1}, {"e", 1}}));
}

TEST(CarriedSections, SplitByHeadings) {
  // The front matter closes on the third line, so the sections begin at "## One", and the loop at
  // the end checks that none of its words were carried.
  auto ps = carried_proposals(".cursorrules", "---\ndescription: x\n---\n## One\nfirst\n## Two\n\nsecond\n\n## Three\nthird\n");
  ASSERT_EQ(ids(ps), (Strings{"carried-cursorrules-1", "carried-cursorrules-2", "carried-cursorrules-3"}));
  EXPECT_EQ(ps[1].title, "From .cursorrules: Two");
  EXPECT_EQ(ps[1].text,
            "## From .cursorrules: Two\n\n> second\n\nCarried over once by qmr init from .cursorrules, which the team "
            "does not read; that file is left as it was.");
  EXPECT_FALSE(ps[0].by_default);
  EXPECT_EQ(ps[0].place, "AGENTS.md");
  EXPECT_EQ(ps[0].evidence, (Strings{".cursorrules"}));
  EXPECT_EQ(ps[0].carried_from, ".cursorrules");
  for (const auto& p : ps) EXPECT_EQ(p.text.find("description"), std::string::npos);

  // Text before the first heading is a section of its own; a fenced "## " and a "### "
  // start none; blank lines inside stay as ">"; a tab arrives as "?".
  ps = carried_proposals("GEMINI.md", "intro\r\n# Rules\n```\n## not a heading\n```\n### deeper\n\n\tindented  \n");
  ASSERT_EQ(ids(ps), (Strings{"carried-gemini-md-1", "carried-gemini-md-2"}));
  EXPECT_EQ(ps[0].title, "From GEMINI.md: before the first heading");
  // The two spaces after "indented" are trimmed, and the heading inside the fence is quoted like
  // any other line.
  EXPECT_EQ(ps[1].text,
            "## From GEMINI.md: Rules\n\n> ```\n> ## not a heading\n> ```\n> ### deeper\n>\n> ?indented\n\nCarried "
            "over once by qmr init from GEMINI.md, which the team does not read; that file is left as it was.");
}

// The bare id without a number must come out of three different inputs: no heading at all, a
// single heading, and too many sections.
TEST(CarriedSections, OneOrManyBecomeOneProposal) {
  auto ps = carried_proposals(".windsurfrules", "just text\nmore\n");
  ASSERT_EQ(ids(ps), (Strings{"carried-windsurfrules"}));
  EXPECT_EQ(ps[0].title, "From .windsurfrules: all of it");

  ps = carried_proposals(".windsurfrules", "# Only\ntext\n");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].title, "From .windsurfrules: Only");

  // Nine is one more than the limit of eight. The quoted text below starts with "> ## S1", which
  // shows that the headings survive the merge.
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += "## S" + std::to_string(i) + "\nbody\n";
  ps = carried_proposals(".windsurfrules", nine);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].id, "carried-windsurfrules");
  EXPECT_EQ(ps[0].title, "From .windsurfrules: all of it");
  EXPECT_EQ(ps[0].text.substr(0, 60), "## From .windsurfrules: all of it\n\n> ## S1\n> body\n> ## S2\n> ");

  // An unclosed front matter is kept; empty sections give nothing.
  EXPECT_EQ(carried_proposals("GEMINI.md", "---\nkept\n").size(), 1u);
  // Both sections hold nothing but blank lines, so no proposal is made, not even an empty one.
  EXPECT_TRUE(carried_proposals("GEMINI.md", "# A\n\n## B\n   \n").empty());
}

TEST(CarriedSections, WhichPathsAreCarried) {
  EXPECT_EQ(carried_tool("GEMINI.md"), "Gemini CLI");
  EXPECT_EQ(carried_tool(".github/copilot-instructions.md"), "GitHub Copilot");
  EXPECT_EQ(carried_tool(".cursor/rules/style.mdc"), "Cursor");
  // In turn: wrong letter case, not at the root, a deeper folder, the folder itself, and a file
  // below a name that is known only as a file.
  for (const char* p : {"gemini.md", "docs/GEMINI.md", ".cursor/rules/a/b.mdc", ".cursor/rules/", ".clinerules/x.md"}) {
    EXPECT_FALSE(carried_tool(p).has_value()) << p;
  }
}

// Gives each test a fresh repository in an isolated place of its own, so no commits or files carry
// over between tests.
class SurveyRepo : public ::testing::Test {
 protected:
  SurveyRepo() : runner_(iso_.env()), repo_(iso_.path("repo")) { init_repo(iso_, repo_); }
  std::string file(const std::string& rel) const { return repo_ + "/" + rel; }

  // Has to be declared first: members are initialised in the order of declaration, and the two
  // below are built from this one.
  testing::Isolated iso_;
  testing::EnvRunner runner_;
  std::string repo_;
};

// One repository holds a case for each way a file can be treated. It gets thirteen commits, the
// total that the colour texts and the history below rely on.
TEST_F(SurveyRepo, SurveysARepositoryOfSeveralStacks) {
  commit_file(iso_, repo_, "Cargo.toml", "[package]\n", "Start");
  commit_file(iso_, repo_, "src/main.rs", "fn main() {}\n", "Main");
  commit_file(iso_, repo_, "web/package.json", "{}\n", "Web one");
  commit_file(iso_, repo_, "web/next.config.js", "\n", "Web two");
  fs::create_directories(file(".github"));
  write_file(file(".github/copilot-instructions.md"), "## Never read\n");
  // Staged only, so git lists the file although it has no commit_file call, and no subject, of its
  // own.
  git_in(iso_, repo_, {"add", ".github/copilot-instructions.md"});
  commit_file(iso_, repo_, ".github/workflows/ci.yml", "on: push\n", "CI");
  commit_file(iso_, repo_, "tools/gen.txt", "x\n", "Tools");
  commit_file(iso_, repo_, "CLAUDE.md", "Be kind.\n", "Memory");
  commit_file(iso_, repo_, ".cursorrules", "## A\na\n## B\nb\n", "Cursor");
  commit_file(iso_, repo_, "GEMINI.md", "Use tabs.\n", "Gemini");
  commit_file(iso_, repo_, "docs/gemini.md", "not carried\n", "Lower case");
  // These two files sit on either side of the limit: 16384 bytes are still carried, 16385 are
  // refused as too long.
  commit_file(iso_, repo_, ".cursor/rules/long.mdc", std::string(kCarriedFileLimit, 'x'), "Exactly the cap");
  commit_file(iso_, repo_, ".clinerules", std::string(kCarriedFileLimit + 1, 'x'), "One byte over");
  commit_file(iso_, repo_, ".windsurfrules", "bad \xff byte\n", "Not UTF-8");
  // The .github folder becomes a link: the copilot file under it is refused, never read.
  fs::rename(file(".github"), file("gh-real"));
  fs::create_directory_symlink("gh-real", file(".github"));

  auto s = survey_repository(sys::RunnerGit(runner_, repo_, sys::locating_unset()), "proj");
  ASSERT_TRUE(s.has_value());

  // The rules' proposals come first, then the carried ones. The file that is too long, the one
  // behind a link and the one that is not UTF-8 give none, and neither does docs/gemini.md.
  EXPECT_EQ(ids(s->proposals), (Strings{"ci", "frontend-web", "carried-cursor-rules-long-mdc", "carried-cursorrules-1",
                                        "carried-cursorrules-2", "carried-gemini-md"}));
  EXPECT_EQ(s->proposals[0].colour, ".github/ was touched by 1 of the last 13 commits");
  EXPECT_EQ(s->proposals[1].colour, "web/ was touched by 2 of the last 13 commits");
  EXPECT_EQ(s->proposals[1].colour_code, "touched-by");
  EXPECT_EQ(s->proposals[1].colour_params, (Params{{"commits", "2"}, {"dir", "web"}, {"total", "13"}}));
  // The file lies in .cursor, which is among the top folders, and still gets no colour, because
  // colouring is done before carried proposals are added.
  EXPECT_FALSE(s->proposals[2].colour.has_value());

  // Two folders without a rule, then one entry per known tool file in path order: .clinerules, the
  // .cursor rule, .cursorrules, the copilot file, .windsurfrules, GEMINI.md.
  EXPECT_EQ(codes(s->not_understood),
            (Strings{"folder-unknown", "folder-unknown", "carried-too-long", "carried-file", "carried-file",
                     "carried-link", "carried-unreadable", "carried-file"}));
  EXPECT_EQ(s->not_understood[1].what, "tools/ \u2014 qmr has no rule that says what it is");
  EXPECT_EQ(s->not_understood[3].what,
            ".cursor/rules/long.mdc is Cursor's instruction file, and qmr cannot tell whether anyone here still uses "
            "Cursor: if nobody does, what it says can be carried into AGENTS.md (proposed below, off by default); if "
            "someone does, leave it, or the two copies drift apart");
  EXPECT_EQ(s->not_understood[3].params, (Params{{"path", ".cursor/rules/long.mdc"}, {"tool", "Cursor"}}));
  EXPECT_EQ(s->not_understood[5].what, ".github/copilot-instructions.md is a link \u2014 qmr does not read through links");

  ASSERT_TRUE(s->history.has_value());
  EXPECT_EQ(s->history->commits, 13u);
  EXPECT_TRUE(s->history->thin);
  EXPECT_EQ(s->history->recent.front(), "Not UTF-8");
  // Only web has two commits; the others have one each and stand in byte order. The folder tools
  // has one as well, but would be sixth and is cut.
  EXPECT_EQ(s->history->top, (std::vector<SurveyTouched>{{"web", 2}, {".cursor", 1}, {".github", 1}, {"docs", 1}, {"src", 1}}));

  Strings kinds;
  for (const auto& f : s->found) {
    // Folds neighbours of the same kind into one entry, so a kind that was not grouped would show
    // up twice in the list.
    if (kinds.empty() || kinds.back() != found_kind_name(f.kind)) kinds.emplace_back(found_kind_name(f.kind));
  }
  EXPECT_EQ(kinds, (Strings{"language", "stack", "folder", "instructions", "ci", "interface"}));
  EXPECT_EQ(s->found[1], (SurveyFound{FoundKind::Language, "*.rs", "Rust, 1 file", "language-files", {{"count", "1"}, {"name", "Rust"}}}));

  EXPECT_EQ(codes(s->understood), (Strings{"stack-at-root", "stack-in", "ci-here", "interface-here", "memory-offer"}));
  EXPECT_EQ(s->understood[1].what, "JavaScript/TypeScript in web/");

  // Without ids only the proposals on by default are chosen, and here that is "ci" alone.
  EXPECT_EQ(ids(select_proposals(&*s, std::nullopt)), (Strings{"ci"}));
  // Asked for in the opposite order and with an unknown id: the result follows the survey and
  // leaves "nope" out.
  EXPECT_EQ(ids(select_proposals(&*s, Strings{"carried-gemini-md", "nope", "frontend-web"})),
            (Strings{"frontend-web", "carried-gemini-md"}));
  EXPECT_TRUE(select_proposals(nullptr, Strings{"frontend-web"}).empty());
}

TEST_F(SurveyRepo, NothingUnplacedAndNoHistoryWithoutCommits) {
  fs::create_directories(file("src"));
  write_file(file("src/lib.rs"), "\n");
  // Added but not committed: the scan still finds the source, while the log has no commit to read.
  // That leaves the history absent, not empty.
  git_in(iso_, repo_, {"add", "."});
  auto s = survey_repository(sys::RunnerGit(runner_, repo_, sys::locating_unset()), "proj");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->not_understood.empty());
  EXPECT_FALSE(s->history.has_value());
}

TEST_F(SurveyRepo, OnlyTheOldOptionErrorIsRetried) {
  commit_file(iso_, repo_, "README.md", "x\n", "Start");
  // Plays a git that rejects the history's words with a usage error; everything else is real.
  auto rejecting = [&](std::string message) {
    // The message is captured by copy, since the runner is returned and used after this call has
    // ended.
    return testing::ScriptedRunner([this, message](const testing::RunCall& c) -> Result<RawOutput, RunError> {
      const bool log = std::find(c.args.begin(), c.args.end(), "log") != c.args.end();
      const bool lazy = std::find(c.args.begin(), c.args.end(), "--no-lazy-fetch") != c.args.end();
      // Both words must be present, so the same log call without the option runs for real and can
      // succeed. 129 is the code git exits with on a usage error.
      if (log && lazy) return RawOutput{"", message + "\nusage: git ...\n", 129};
      auto out = runner_.output_with_env(c.program, c.args, c.cwd, c.env);
      if (!out) return err(out.error());
      return RawOutput{out->stdout_text, out->stderr_line, out->code};
    });
  };
  // The message names the option, so the log is read again without it and the one commit is found.
  auto retried = rejecting("unknown option: --no-lazy-fetch");
  auto s = survey_repository(sys::RunnerGit(retried, repo_, sys::locating_unset()), "proj");
  ASSERT_TRUE(s && s->history);
  EXPECT_EQ(s->history->commits, 1u);

  // Same exit code, different message: the log is not tried again, and the survey is still made,
  // only without history.
  auto other = rejecting("usage: something else");
  s = survey_repository(sys::RunnerGit(other, repo_, sys::locating_unset()), "proj");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->history.has_value());
}

TEST_F(SurveyRepo, TheCallersLocatingVariablesDoNotRedirectIt) {
  commit_file(iso_, repo_, "src/main.rs", "fn main() {}\n", "Start");
  EnvChanges env = iso_.env();
  // Left in place, this variable would send git to another folder. The survey must still find the
  // commit and the Rust file of the repository it was given.
  env.emplace_back("GIT_DIR", iso_.path("elsewhere"));
  testing::EnvRunner misdirected(env);
  auto s = survey_repository(sys::RunnerGit(misdirected, repo_, sys::locating_unset()), "proj");
  ASSERT_TRUE(s && s->history);
  EXPECT_EQ(s->history->commits, 1u);
  ASSERT_FALSE(s->found.empty());
  EXPECT_EQ(s->found[0], (SurveyFound{FoundKind::Language, "*.rs", "Rust, 1 file", "language-files", {{"count", "1"}, {"name", "Rust"}}}));
}

// The fixture sets up a repository only at "repo", so nothing can be listed here and there is no
// survey at all, rather than an empty one.
TEST_F(SurveyRepo, NoSurveyOutsideARepository) {
  EXPECT_FALSE(survey_repository(sys::RunnerGit(runner_, iso_.path("nowhere"), sys::locating_unset()), "proj").has_value());
}

}  // namespace
}  // namespace qmr
