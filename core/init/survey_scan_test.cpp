/*
 * Checks the repository survey at three levels. Most tests feed scan_listing fixed text through
 * scan_of, so table matching, ordering, capping and worktree rules are tested without running git.
 * RealRepository goes through scan_repository with real git commands, and the last test checks
 * claude_md_presence on files it writes step by step. Each test works in its own testing::Isolated
 * folder.
 */
#include "core/init/survey_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/git_repos.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The scan of fixed listings for the repository folder `repo`.
SurveyScan scan_of(const std::string& repo, std::string files, std::string worktrees = {},
                   std::string branches = {}) {
  // The project is always called "proj" here, so .worktrees/proj-developer and its fellow roles
  // count as own worktrees.
  return scan_listing(repo, "proj", ScanListing{std::move(files), std::move(worktrees), std::move(branches)});
}

std::string nul_joined(const Strings& names) {
  std::string out;
  // The NUL is added as a character. As a string literal "\0" it would add nothing, because
  // appending a C string stops at the first NUL.
  for (const auto& n : names) out += n + '\0';
  return out;
}

TEST(SurveyScan, ClassifiesNamesByTheTables) {
  testing::Isolated iso;
  const Strings names = {
      "src/main.rs", "src/lib.rs", "web/x.tsx", "web/y.ts", "README.MD", "main.RS", ".bashrc",
      "Makefile", "docs/CLAUDE.md", ".claude/CLAUDE.md", ".claude/settings.json", "app/.claude/x",
      ".cursor/rules/style.mdc", "a/.clinerules/x.md", "docs/copilot-instructions.md",
      ".github/copilot-instructions.md", "AGENTS.md", ".github/workflows/ci.yml",
      ".github/workflows/sub/ci.yml", ".gitlab-ci.yml", "sub/.gitlab-ci.yml", "a/b/Makefile",
      "a/b/c/Makefile", "db/migrations/001.sql", "db/migrations/002.sql", "alembic/versions/x.py",
      "migrations", "ui/vite.config.ts", "src-tauri/tauri.conf.json", "src-tauri/Tauri.toml",
      "x/src-tauri/Tauri.toml", "Cargo.toml", "web/package.json", ".worktrees/x/src/main.rs",
      ".worktrees", ".worktreesx/a.rs", "bad\tname.rs", "line\nbreak.rs", "sep\xE2\x80\xA8.rs"};
  auto scan = scan_of(iso.path("repo"), nul_joined(names));

  // "README.MD", "main.RS" and ".bashrc" add no language: extensions are matched in exact case,
  // and a dot at the start of a name begins no extension.
  ASSERT_EQ(scan.languages.size(), 4u);
  EXPECT_EQ(scan.languages[0].name, "Rust");
  EXPECT_EQ(scan.languages[0].files, 3u);  // src/main.rs, src/lib.rs, .worktreesx/a.rs
  EXPECT_EQ(scan.languages[1].name, "TypeScript");
  // web/x.tsx, web/y.ts and ui/vite.config.ts; a configuration file counts for its language as
  // well.
  EXPECT_EQ(scan.languages[1].files, 3u);
  EXPECT_EQ(scan.languages[1].extensions, (Strings{"ts", "tsx"}));
  EXPECT_EQ(scan.languages[2].name, "SQL");
  EXPECT_EQ(scan.languages[3].name, "Python");

  ASSERT_EQ(scan.build_files.size(), 2u);
  EXPECT_EQ(scan.build_files[0].path, "Cargo.toml");
  EXPECT_EQ(scan.build_files[0].stack, "Rust");
  EXPECT_EQ(scan.build_files[1].path, "web/package.json");
  EXPECT_EQ(scan.build_files[1].stack, "JavaScript/TypeScript");

  // ".worktreesx" is missing because it starts with a dot, not because it resembles .worktrees:
  // its a.rs was counted as Rust above.
  EXPECT_EQ(scan.folders, (Strings{"a", "alembic", "app", "db", "docs", "src", "src-tauri", "sub", "ui", "web", "x"}));
  EXPECT_EQ(scan.instructions,
            (Strings{".claude/", ".cursor/rules/style.mdc", ".github/copilot-instructions.md", "AGENTS.md",
                     "a/.clinerules/x.md", "app/.claude/", "docs/CLAUDE.md"}));
  // Neither "sub/.gitlab-ci.yml" nor the workflow in a subfolder appears, since CI words match the
  // full path and "*" does not cross a slash.
  EXPECT_EQ(scan.ci, (Strings{".github/workflows/ci.yml", ".gitlab-ci.yml"}));
  EXPECT_EQ(scan.checks, (Strings{"Makefile", "a/b/Makefile"}));
  // The two SQL files share one entry, and the top-level file named "migrations" gives none
  // because it is not a folder.
  EXPECT_EQ(scan.migrations, (Strings{"alembic/versions/", "db/migrations/"}));
  EXPECT_EQ(scan.interface, (Strings{"ui/vite.config.ts"}));
  EXPECT_EQ(scan.desktop, (Strings{"src-tauri/Tauri.toml", "src-tauri/tauri.conf.json"}));
  // The names with a tab, a newline and U+2028 (the bytes E2 80 A8). They end in ".rs" but are
  // missing from the Rust count.
  EXPECT_EQ(scan.unprintable, 3u);
  EXPECT_FALSE(scan.capped);
}

TEST(SurveyScan, KeepsSixLanguagesByCountThenName) {
  testing::Isolated iso;
  Strings names;
  auto add = [&](const std::string& ext, int n) {
    for (int i = 0; i < n; ++i) names.push_back("f" + std::to_string(i) + "." + ext);
  };
  add("rs", 5);
  add("go", 4);
  add("rb", 4);
  add("py", 4);
  add("ts", 1);
  add("tsx", 1);
  add("sh", 1);
  add("sql", 1);
  auto scan = scan_of(iso.path("repo"), nul_joined(names));
  Strings got;
  for (const auto& l : scan.languages) got.push_back(l.name);
  // TypeScript has two files, one per extension. Shell and SQL tie at one for the sixth place, and
  // SQL wins because "Q" sorts before "h" in byte order.
  EXPECT_EQ(got, (Strings{"Rust", "Go", "Python", "Ruby", "TypeScript", "SQL"}));  // Shell dropped
}

TEST(SurveyScan, CapsTheNamesInGitsOrder) {
  testing::Isolated iso;
  Strings names;
  for (int i = 0; i < 100000; ++i) names.push_back("n" + std::to_string(i) + ".rs");
  names.push_back(".worktrees/a.py");  // never counted
  {
    auto scan = scan_of(iso.path("repo"), nul_joined(names));
    // Exactly 100000 names fill the cap without passing it, and the .worktrees name is not
    // counted.
    EXPECT_FALSE(scan.capped);
    ASSERT_EQ(scan.languages.size(), 1u);
    EXPECT_EQ(scan.languages[0].files, 100000u);
  }
  names.push_back("a.py");  // the 100 001st: sorts first, but lies beyond the cap
  auto scan = scan_of(iso.path("repo"), nul_joined(names));
  EXPECT_TRUE(scan.capped);
  ASSERT_EQ(scan.languages.size(), 1u);
  EXPECT_EQ(scan.languages[0].name, "Rust");
}

TEST(SurveyScan, ForeignWorktreesAndAgentBranches) {
  testing::Isolated iso;
  const std::string repo = iso.path("repo");
  // Of these four, proj-developer is dropped as the project's own and .hidden for its dot. The
  // other two must be reported.
  for (const char* d : {"proj-developer", "proj-tester", ".hidden", "reg"}) testing::make_dirs(repo + "/.worktrees/" + d);
  // Written like git's porcelain output, with the main worktree first. The path in /elsewhere/proj
  // is still an own worktree, the "\r" must be trimmed, and the \x01 makes the last path
  // unprintable.
  const std::string listing = "worktree " + repo + "\nHEAD 0\nbranch refs/heads/main\n\n" +
                              "worktree " + repo + "/.worktrees/reg\n\n" +
                              "worktree /elsewhere/proj/.worktrees/proj-reviewer\n\n" +
                              "worktree /elsewhere/other\r\n\nworktree /elsewhere/bad\x01name\n";
  auto scan = scan_of(repo, "", listing, "agent/x\nclaude/y\r\nbad\x7f\n");
  ASSERT_EQ(scan.worktrees.size(), 3u);
  EXPECT_EQ(scan.worktrees[0].path, ".worktrees/proj-tester");
  EXPECT_FALSE(scan.worktrees[0].registered);
  EXPECT_EQ(scan.worktrees[1].path, ".worktrees/reg");
  EXPECT_TRUE(scan.worktrees[1].registered);
  EXPECT_EQ(scan.worktrees[2].path, "/elsewhere/other");
  EXPECT_TRUE(scan.worktrees[2].registered);
  EXPECT_EQ(scan.branches, (Strings{"agent/x", "claude/y"}));
  // One worktree path with \x01 and one branch with \x7f; the file listing is empty and adds
  // nothing.
  EXPECT_EQ(scan.unprintable, 2u);
}

TEST(SurveyScan, RealRepository) {
  testing::Isolated iso;
  testing::EnvRunner runner(iso.env());
  EXPECT_FALSE(scan_repository(sys::RunnerGit(runner, iso.root()), "proj").has_value());  // not a repository

  const std::string repo = iso.path("repo");
  testing::init_repo(iso, repo);
  const sys::RunnerGit git(runner, repo);
  // A repository without commits can still be listed, so the result is an empty scan rather than
  // no scan.
  auto empty = scan_repository(git, "repo");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->languages.empty() && empty->folders.empty() && empty->instructions.empty() &&
              empty->worktrees.empty() && empty->branches.empty());
  EXPECT_EQ(empty->claude_md, (ClaudeMdPresence{ClaudeMdPresence::Kind::None, ""}));
  EXPECT_EQ(empty->unprintable, 0u);
  EXPECT_FALSE(empty->capped);

  testing::commit_file(iso, repo, "src/main.rs", "fn main() {}\n", "start");
  testing::commit_file(iso, repo, ".gitignore", "target/\n", "ignore");
  // Written but not committed. It is expected among the instructions below, so the listing must
  // include untracked files that are not ignored.
  testing::write_file(repo + "/CLAUDE.md", "Rules\n");
  testing::make_dirs(repo + "/target");
  testing::write_file(repo + "/target/out.rs", "");
  testing::git_in(iso, repo, {"branch", "agent/one"});
  // A configured file-system monitor is a program; the survey must not start it.
  testing::write_file(iso.path("monitor"), "#!/bin/sh\ntouch " + iso.path("monitor-ran") + "\n", 0755);
  // The script would create "monitor-ran", so the absence of that file after the scan proves the
  // program was not started.
  testing::git_in(iso, repo, {"config", "core.fsmonitor", iso.path("monitor")});

  auto scan = scan_repository(git, "repo");
  ASSERT_TRUE(scan.has_value());
  EXPECT_FALSE(fs::exists(iso.path("monitor-ran")));
  ASSERT_EQ(scan->languages.size(), 1u);
  EXPECT_EQ(scan->languages[0].files, 1u);  // target/out.rs is ignored
  EXPECT_EQ(scan->folders, (Strings{"src"}));
  EXPECT_EQ(scan->instructions, (Strings{"CLAUDE.md"}));
  EXPECT_EQ(scan->branches, (Strings{"agent/one"}));
  // The file holds only "Rules" and no import of AGENTS.md, hence LacksLine.
  EXPECT_EQ(scan->claude_md, (ClaudeMdPresence{ClaudeMdPresence::Kind::LacksLine, "CLAUDE.md"}));
}

// The steps build on each other: every expectation depends on the files left by the lines before
// it, so their order matters.
TEST(ClaudeMdPresence, MapsTheScan) {
  testing::Isolated iso;
  const std::string repo = iso.path("repo");
  testing::make_dirs(repo + "/.claude");
  using K = ClaudeMdPresence::Kind;
  EXPECT_EQ(claude_md_presence(repo), (ClaudeMdPresence{K::None, ""}));
  testing::write_file(repo + "/.claude/CLAUDE.md", "@../AGENTS.md\n");
  EXPECT_EQ(claude_md_presence(repo), (ClaudeMdPresence{K::Imported, ".claude/CLAUDE.md"}));
  // Both files now hold the import, and the one at the top is the one reported.
  testing::write_file(repo + "/CLAUDE.md", "@AGENTS.md\n");
  EXPECT_EQ(claude_md_presence(repo), (ClaudeMdPresence{K::Imported, "CLAUDE.md"}));
  testing::write_file(repo + "/other.md", "x\n");
  fs::remove(repo + "/CLAUDE.md");
  fs::remove(repo + "/.claude/CLAUDE.md");
  // The link's target is relative to the .claude folder, so it reaches other.md at the
  // repository's top.
  fs::create_symlink("../other.md", repo + "/.claude/CLAUDE.md");
  EXPECT_EQ(claude_md_presence(repo), (ClaudeMdPresence{K::ThroughLink, ".claude/CLAUDE.md"}));
}

}  // namespace
}  // namespace qmr
