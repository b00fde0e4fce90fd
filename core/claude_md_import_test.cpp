/*
 * Checks the import from the plain text helpers up to real commits in small git repositories. The
 * first two tests compare strings only. The others use a fixture that sets up a repository,
 * prepare its working tree, call add_import_line, and compare the result with the bytes on disk
 * and with what git reports. Failures are provoked by a pre-commit hook: it runs after the line is
 * written and before the commit exists, so it can refuse the commit or edit the file in between.
 */
#include "core/claude_md_import.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(PrependImportLine, KeepsMarkAndLineEndings) {
  // The cases cover both line ends, a file that mixes them, text without a final line end, an
  // empty file, and a file that is nothing but the mark, where the line must still come after it.
  struct Case {
    std::string in, line, out;
  } cases[] = {
      {"Rules\n", "@AGENTS.md", "@AGENTS.md\nRules\n"},
      {"Rules\r\nMore\r\n", "@AGENTS.md", "@AGENTS.md\r\nRules\r\nMore\r\n"},
      {"a\nb\r\n", "@AGENTS.md", "@AGENTS.md\r\na\nb\r\n"},
      {"Rules", "@AGENTS.md", "@AGENTS.md\nRules"},
      {"", "@AGENTS.md", "@AGENTS.md\n"},
      {"\xEF\xBB\xBF", "@AGENTS.md", "\xEF\xBB\xBF@AGENTS.md\n"},
      {"\xEF\xBB\xBFRules\r\n", "@../AGENTS.md", "\xEF\xBB\xBF@../AGENTS.md\r\nRules\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepend_import_line(c.in, c.line), c.out) << c.in;
}

TEST(ImportLineError, Texts) {
  using K = ImportLineError::Kind;
  EXPECT_EQ((ImportLineError{K::NothingToAdd, "", "", "", ""}).text(),
            "there is no CLAUDE.md here without the line — nothing to add");
  EXPECT_EQ((ImportLineError{K::ChangedSinceShown, "CLAUDE.md", "", "", ""}).text(),
            "CLAUDE.md changed since it was shown — left alone; look at it and try again");
  EXPECT_EQ((ImportLineError{K::ReachedThroughLink, ".claude/CLAUDE.md", "@../AGENTS.md", ".claude", ""}).text(),
            ".claude/CLAUDE.md is reached through the link .claude; add @../AGENTS.md where it points");
  EXPECT_EQ((ImportLineError{K::NotCommitted, "CLAUDE.md", "@AGENTS.md", "", "hook said no"}).text(),
            "could not commit @AGENTS.md in CLAUDE.md, so it was taken out again: hook said no");
}

}  // namespace
}  // namespace qmr

#include <sys/stat.h>

#include <cctype>

#include "core/claude_md_scan.h"
#include "tests/support/git_repos.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::commit_file;
using testing::git_text;
using testing::init_repo;
using testing::read_file;
using testing::write_file;

class AddImportLine : public ::testing::Test {
 protected:
  AddImportLine() : runner_(iso_.env()), repo_(iso_.path("repo")) { init_repo(iso_, repo_); }

  std::string file(const std::string& rel) { return repo_ + "/" + rel; }
  std::string head() { return git_text(iso_, repo_, {"rev-parse", "HEAD"}); }
  // Mode 0755 matters: git skips a hook that is not executable, and the commit would then succeed.
  void hook(const std::string& body) {
    write_file(file(".git/hooks/pre-commit"), "#!/bin/sh\n" + body + "\n", 0755);
  }
  Result<ImportLineAdded, ImportLineError> add(std::optional<std::string> fp, bool commit) {
    return add_import_line(sys::RunnerGit(runner_, repo_, sys::locating_unset()), fp, commit);
  }

  // Members are built in the order declared here: runner_ and repo_ both take their values from
  // iso_, so it must stay first.
  testing::Isolated iso_;
  testing::EnvRunner runner_;
  std::string repo_;
};

TEST_F(AddImportLine, CommitsOnlyThatFile) {
  commit_file(iso_, repo_, "CLAUDE.md", "Rules\n", "start");
  // A second file, staged but unrelated, shows that the commit takes CLAUDE.md alone; the status
  // below must still list it as added.
  write_file(file("staged.txt"), "x\n");
  git_text(iso_, repo_, {"add", "staged.txt"});

  auto r = add(std::nullopt, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->path, "CLAUDE.md");
  EXPECT_EQ(r->line, "@AGENTS.md");
  EXPECT_EQ(r->commit, ImportCommit::Committed);
  EXPECT_EQ(read_file(file("CLAUDE.md")), "@AGENTS.md\nRules\n");
  EXPECT_EQ(git_text(iso_, repo_, {"log", "-1", "--format=%s"}), "Import AGENTS.md from CLAUDE.md (qmr)");
  EXPECT_EQ(git_text(iso_, repo_, {"show", "--name-only", "--format=", "HEAD"}), "CLAUDE.md");
  EXPECT_EQ(git_text(iso_, repo_, {"status", "--porcelain"}), "A  staged.txt");

  // Now it reads AGENTS.md: nothing more to add.
  auto again = add(std::nullopt, true);
  // The second run stops at the scan: has_import_line now finds the word, so the answer is
  // ClaudeMdReads and not ClaudeMdMissing.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ImportLineError::Kind::NothingToAdd);
}

TEST_F(AddImportLine, FailingHookRestoresTheExactBytesAndMode) {
  // The mark and the "\r\n" line ends would show up a restore that is not byte for byte.
  const std::string before = "\xEF\xBB\xBF# Rules\r\nbe kind\r\n";
  commit_file(iso_, repo_, ".claude/CLAUDE.md", before, "start");
  ::chmod(file(".claude/CLAUDE.md").c_str(), 0640);
  hook("echo 'hook says no' >&2\necho 'second line' >&2\nexit 1");
  const std::string start = head();

  auto r = add(std::nullopt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ImportLineError::Kind::NotCommitted);
  EXPECT_EQ(r.error().text(),
            "could not commit @../AGENTS.md in .claude/CLAUDE.md, so it was taken out again: hook says no");
  EXPECT_EQ(read_file(file(".claude/CLAUDE.md")), before);
  struct stat st;
  ASSERT_EQ(::stat(file(".claude/CLAUDE.md").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0640 must outlast both
  // replacements, the write and the restore.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(head(), start);
  // No scratch file is left beside it.
  EXPECT_EQ(git_text(iso_, repo_, {"status", "--porcelain", "--untracked-files=all"}), "");
}

TEST_F(AddImportLine, SilentHookStillGivesAReason) {
  commit_file(iso_, repo_, "CLAUDE.md", "Rules\n", "start");
  // The hook's own 3 does not reach the message: git commit exits 1 when a hook refuses, and
  // commit_path reports git's code.
  hook("exit 3");
  auto r = add(std::nullopt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "could not commit @AGENTS.md in CLAUDE.md, so it was taken out again: git commit exited 1");
}

TEST_F(AddImportLine, FileChangedDuringTheCommitIsLeftAlone) {
  commit_file(iso_, repo_, "CLAUDE.md", "Rules\n", "start");
  // Git runs this hook at the top of the working tree, so the relative name hits the file just
  // written. The added text makes read_equals fail, and the line stays in.
  hook("echo 'edited meanwhile' >> CLAUDE.md\nexit 1");
  auto r = add(std::nullopt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ImportLineError::Kind::ChangedSinceShown);
  EXPECT_EQ(read_file(file("CLAUDE.md")), "@AGENTS.md\nRules\nedited meanwhile\n");
}

TEST_F(AddImportLine, LineStaysUncommittedWhenCommitIsNotSafe) {
  // Uncommitted changes of its own.
  commit_file(iso_, repo_, "CLAUDE.md", "Rules\n", "start");
  const std::string start = head();
  write_file(file("CLAUDE.md"), "Rules\nmine\n");
  auto r = add(std::nullopt, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->commit, ImportCommit::HadChanges);
  EXPECT_EQ(read_file(file("CLAUDE.md")), "@AGENTS.md\nRules\nmine\n");
  EXPECT_EQ(head(), start);

  // Untracked, with another untracked file around.
  testing::Isolated other;
  const std::string repo = other.path("repo");
  const testing::EnvRunner other_runner(other.env());
  init_repo(other, repo);
  commit_file(other, repo, "README.md", "x\n", "start");
  write_file(repo + "/CLAUDE.md", "Rules");
  write_file(repo + "/notes.txt", "n\n");
  auto u = add_import_line(sys::RunnerGit(other_runner, repo, sys::locating_unset()), std::nullopt, true);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->commit, ImportCommit::Untracked);
  EXPECT_EQ(read_file(repo + "/CLAUDE.md"), "@AGENTS.md\nRules");
  EXPECT_EQ(git_text(other, repo, {"rev-list", "--count", "HEAD"}), "1");

  // Not asked.
  write_file(repo + "/CLAUDE.md", "Again\n");
  // The rewrite just above took out the line from the previous call; with it still there the scan
  // would end in NothingToAdd.
  auto n = add_import_line(sys::RunnerGit(other_runner, repo, sys::locating_unset()), std::nullopt, false);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->commit, ImportCommit::NotAsked);
}

TEST_F(AddImportLine, FingerprintGuardsAgainstAChangedFile) {
  commit_file(iso_, repo_, "CLAUDE.md", "Rules\n", "start");
  const std::string shown = claude_md_fingerprint("Rules\n");

  // A fingerprint of other text fails the first comparison in add_import_line, before git is asked
  // about the file or anything is written.
  auto stale = add(claude_md_fingerprint("Rules, older\n"), true);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "CLAUDE.md changed since it was shown — left alone; look at it and try again");
  EXPECT_EQ(read_file(file("CLAUDE.md")), "Rules\n");

  std::string upper = shown;
  // The inner cast is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto ok = add(upper, false);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(read_file(file("CLAUDE.md")), "@AGENTS.md\nRules\n");
}

TEST_F(AddImportLine, RefusesLinks) {
  write_file(file("AGENTS.md"), "# Agents\n");
  write_file(file("rules.md"), "Rules\n");
  // The target is relative to the link's own folder, so it names rules.md in the repository. A
  // link to AGENTS.md would not do here, as the scan counts that as reading it.
  std::filesystem::create_symlink("rules.md", file("CLAUDE.md"));
  auto r = add(std::nullopt, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "CLAUDE.md is a link; add @AGENTS.md where it points");
  EXPECT_EQ(read_file(file("rules.md")), "Rules\n");

  // A link that appears at the file's place is never written through.
  EXPECT_FALSE(replace_file_content(file("CLAUDE.md"), "x").ok());
  EXPECT_EQ(read_file(file("rules.md")), "Rules\n");
}

TEST_F(AddImportLine, NothingToAddWithoutAClaudeMd) {
  // The repository holds no CLAUDE.md, so the scan gives ClaudeMdAbsent, which ends in the same
  // error as a file that already has the line.
  auto r = add(std::nullopt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "there is no CLAUDE.md here without the line — nothing to add");
}

}  // namespace
}  // namespace qmr
