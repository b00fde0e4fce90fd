/*
 * Checks the import scan on two levels: the text functions get literal strings, and whatever
 * touches the disk runs against a real folder tree made afresh for each test. That tree is a
 * repository two folders below a temporary top folder, so files can be planted both inside it and
 * above it. A test writes files or links, asks the scan, the shadows or the findings, then changes
 * the tree and asks again, so its later steps rest on what the earlier ones left behind.
 * Sentences, hints and codes are compared word for word, so a new wording in the scanner needs the
 * same change here.
 */
#include "core/claude_md_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace qmr {
namespace {

namespace fs = std::filesystem;

// One row of the table: `text` is searched for `line`, and `name` is printed when the answer is
// not `imports`, since the texts alone are hard to tell apart.
struct ImportCase {
  const char* name;
  std::string text;
  std::string line;
  bool imports;
};

// A word has to match whole: "@AGENTS.md," keeps its comma and fails, while in "x`y`@AGENTS.md"
// the code span ends the word before it and the import counts. A backquote run opens a span only
// if a run of the same length follows, so "`` @AGENTS.md `" holds no span. A fence ends only at a
// run of its own character, at least as long, indented by at most three spaces and with no text
// after it; otherwise it lasts to the end of the text.
TEST(HasImportLine, Table) {
  const ImportCase cases[] = {
      {"alone", "@AGENTS.md\n", "@AGENTS.md", true},
      {"inside a sentence", "See @AGENTS.md for the rules.\n", "@AGENTS.md", true},
      {"comma attached", "See @AGENTS.md, then go.\n", "@AGENTS.md", false},
      {"lower case", "@agents.md\n", "@AGENTS.md", false},
      {"dot form", "@./AGENTS.md\n", "@AGENTS.md", true},
      {"dot form not for .claude", "@./AGENTS.md\n", "@../AGENTS.md", false},
      {"plain line not for .claude", "@AGENTS.md\n", "@../AGENTS.md", false},
      {".claude form", "# Rules\n@../AGENTS.md\n", "@../AGENTS.md", true},
      {"no line feed at end", "Rules\n@AGENTS.md", "@AGENTS.md", true},
      {"CRLF", "Rules\r\n@AGENTS.md\r\n", "@AGENTS.md", true},
      {"byte order mark", "\xEF\xBB\xBF@AGENTS.md\n", "@AGENTS.md", true},
      {"Unicode white space around", "\xE2\x80\x83@AGENTS.md\xC2\xA0x\n", "@AGENTS.md", true},
      {"backquote fence", "```\n@AGENTS.md\n```\n", "@AGENTS.md", false},
      {"tilde fence", "~~~ text\n@AGENTS.md\n~~~\n", "@AGENTS.md", false},
      {"after a closed fence", "```\nx\n```\n@AGENTS.md\n", "@AGENTS.md", true},
      {"fence never closed", "```\nx\n\n@AGENTS.md\n", "@AGENTS.md", false},
      {"four not closed by three", "````\n```\n@AGENTS.md\n````\n", "@AGENTS.md", false},
      {"closed by a longer run", "```\n`````\n@AGENTS.md\n", "@AGENTS.md", true},
      {"closing run with text after does not close", "```\n``` x\n@AGENTS.md\n", "@AGENTS.md", false},
      {"tilde does not close backquote", "```\n~~~\n@AGENTS.md\n", "@AGENTS.md", false},
      {"fence indented by four opens nothing", "    ```\n@AGENTS.md\n", "@AGENTS.md", true},
      {"fence indented by three opens", "   ```\n@AGENTS.md\n", "@AGENTS.md", false},
      {"closing fence indented by four does not close", "```\n    ```\n@AGENTS.md\n", "@AGENTS.md", false},
      {"inline code", "Use `@AGENTS.md` here\n", "@AGENTS.md", false},
      {"double backquote span", "``x ` @AGENTS.md``\n", "@AGENTS.md", false},
      {"unmatched backquote before", "a ` b @AGENTS.md\n", "@AGENTS.md", true},
      {"span joins words", "x`y`@AGENTS.md\n", "@AGENTS.md", true},
      {"run of other length is no end", "`` @AGENTS.md `\n", "@AGENTS.md", true},
      {"empty", "", "@AGENTS.md", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one fails.
  for (const auto& c : cases) {
    EXPECT_EQ(has_import_line(c.text, c.line), c.imports) << c.name;
  }
}

TEST(ClaudeMdFingerprint, KnownValuesAndLeadingZeros) {
  // With no bytes to mix in, the hash is the FNV-1a starting value itself.
  EXPECT_EQ(claude_md_fingerprint(""), "cbf29ce484222325");
  EXPECT_EQ(claude_md_fingerprint("a"), "af63dc4c8601ec8c");
  // Chosen because the value begins with two zeros: printed without padding it would have 14
  // digits instead of 16.
  EXPECT_EQ(claude_md_fingerprint("x7500"), "0041157ac45c93f7");
  // The byte order mark and the CRLF are hashed like other bytes, although the import search looks
  // past both.
  EXPECT_EQ(claude_md_fingerprint("\xEF\xBB\xBF@AGENTS.md\r\n"), "c59cc58e8a7175aa");
  EXPECT_NE(claude_md_fingerprint("Rules\n"), claude_md_fingerprint("Rules\r\n"));
}

// A fresh folder per test; only the file system is used.
class ClaudeMdFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "qmr-claude-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary directory may itself lie behind a symbolic link. Resolving it here keeps the
    // prefix test in own_shadows and the comparison with find_repository_root working on one
    // spelling of the path.
    top_ = fs::canonical(tmpl);
    repo_ = top_ / "parent" / "repo";
    // An empty folder is enough, as the root search only looks for an entry of this name. The call
    // makes parent and repo on the way.
    fs::create_directories(repo_ / ".git");
  }
  // remove_all deletes symbolic links without following them, so links between the test's folders
  // do no harm.
  void TearDown() override { fs::remove_all(top_); }

  // Replaces what the file held before. Binary mode keeps line ends as given, and the stream
  // closes at the end of its statement, so the next scan sees the whole content.
  void write(const fs::path& rel, const std::string& content) {
    const fs::path p = repo_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Shadows of this test's own folders (anything above the temporary folder is ignored).
  std::vector<ClaudeMdShadow> own_shadows() {
    std::vector<ClaudeMdShadow> out;
    for (auto& s : claude_md_shadows(repo_)) {
      // rfind at position 0 is a prefix test. "CLAUDE.local.md" is relative and stays; an absolute
      // path stays only when it begins with top_, so a stray CLAUDE.md higher up on the machine
      // cannot change the counts.
      if (s.path.rfind("/", 0) != 0 || s.path.rfind(top_.string(), 0) == 0) out.push_back(s);
    }
    return out;
  }

  fs::path top_, repo_;
};

TEST_F(ClaudeMdFiles, ScanPicksTheFileThatLacksItsLine) {
  EXPECT_TRUE(std::holds_alternative<ClaudeMdAbsent>(scan_claude_md(repo_)));

  write(".claude/CLAUDE.md", "Rules\n");
  auto s = scan_claude_md(repo_);
  ASSERT_TRUE(std::holds_alternative<ClaudeMdMissing>(s));
  EXPECT_EQ(std::get<ClaudeMdMissing>(s).path, ".claude/CLAUDE.md");
  EXPECT_EQ(std::get<ClaudeMdMissing>(s).line, "@../AGENTS.md");
  EXPECT_EQ(std::get<ClaudeMdMissing>(s).fingerprint, claude_md_fingerprint("Rules\n"));

  // Now both files lack their line, and the order of kClaudeMdFiles decides which one is named.
  write("CLAUDE.md", "Top\n");
  s = scan_claude_md(repo_);
  ASSERT_TRUE(std::holds_alternative<ClaudeMdMissing>(s));
  EXPECT_EQ(std::get<ClaudeMdMissing>(s).path, "CLAUDE.md");
  EXPECT_EQ(std::get<ClaudeMdMissing>(s).line, "@AGENTS.md");

  // The second file still makes the answer "reads".
  write(".claude/CLAUDE.md", "@../AGENTS.md\n");
  EXPECT_TRUE(std::holds_alternative<ClaudeMdReads>(scan_claude_md(repo_)));
  // CLAUDE.md still lacks its line here, but it is one of the two files and no link, so it is not
  // a shadow.
  EXPECT_TRUE(own_shadows().empty());
}

TEST_F(ClaudeMdFiles, LinksToAgentsMdAndThroughLinks) {
  write("AGENTS.md", "# Agents\n");
  // The text of AGENTS.md holds no import line, so the answer can only come from the link leading
  // to AGENTS.md itself.
  fs::create_symlink("AGENTS.md", repo_ / "CLAUDE.md");
  EXPECT_TRUE(std::holds_alternative<ClaudeMdReads>(scan_claude_md(repo_)));

  // Removes the link and not its target; create_symlink throws if the name is still taken.
  fs::remove(repo_ / "CLAUDE.md");
  write("other.md", "Rules\n");
  fs::create_symlink("other.md", repo_ / "CLAUDE.md");
  auto s = scan_claude_md(repo_);
  ASSERT_TRUE(std::holds_alternative<ClaudeMdThroughLink>(s));
  EXPECT_EQ(std::get<ClaudeMdThroughLink>(s).link, "CLAUDE.md");
  auto shadows = own_shadows();
  ASSERT_EQ(shadows.size(), 1u);
  EXPECT_EQ(shadows[0].code, "shadow-link");
  EXPECT_EQ(shadows[0].sentence, "CLAUDE.md is a link; add @AGENTS.md where it points");
  EXPECT_EQ(shadows[0].params, (std::map<std::string, std::string>{{"line", "@AGENTS.md"}, {"path", "CLAUDE.md"}}));

  fs::remove(repo_ / "CLAUDE.md");
  // The folder lies outside the repository and is linked as .claude. The CLAUDE.md in it is a
  // plain file, so `link` names the folder and differs from `path`.
  fs::create_directories(top_ / "shared");
  std::ofstream(top_ / "shared" / "CLAUDE.md") << "Rules\n";
  fs::create_directory_symlink(top_ / "shared", repo_ / ".claude");
  s = scan_claude_md(repo_);
  ASSERT_TRUE(std::holds_alternative<ClaudeMdThroughLink>(s));
  EXPECT_EQ(std::get<ClaudeMdThroughLink>(s).path, ".claude/CLAUDE.md");
  EXPECT_EQ(std::get<ClaudeMdThroughLink>(s).link, ".claude");
  shadows = own_shadows();
  ASSERT_EQ(shadows.size(), 1u);
  EXPECT_EQ(shadows[0].code, "shadow-through-link");
  EXPECT_EQ(shadows[0].sentence,
            ".claude/CLAUDE.md is reached through the link .claude; add @../AGENTS.md where it points");
  EXPECT_EQ(shadows[0].params.at("through"), ".claude");
}

// Both names exist, yet the answer is "absent", because neither is a regular file. If the pipe
// were opened the plain way, this test would hang instead of failing, as nothing writes to it.
TEST_F(ClaudeMdFiles, UnreadableEntriesCountAsAbsent) {
  fs::create_directories(repo_ / "CLAUDE.md");  // a folder, not a file
  fs::create_directories(repo_ / ".claude");
  ASSERT_EQ(::mkfifo((repo_ / ".claude" / "CLAUDE.md").c_str(), 0600), 0);  // a plain read would block
  EXPECT_TRUE(std::holds_alternative<ClaudeMdAbsent>(scan_claude_md(repo_)));
}

TEST_F(ClaudeMdFiles, ShadowsLocalFileAndFilesAbove) {
  std::ofstream(top_ / "parent" / "CLAUDE.md") << "above\n";
  auto shadows = own_shadows();
  ASSERT_EQ(shadows.size(), 1u);
  const std::string above = (top_ / "parent" / "CLAUDE.md").string();
  EXPECT_EQ(shadows[0].path, above);
  EXPECT_EQ(shadows[0].code, "shadow-above");
  EXPECT_EQ(shadows[0].sentence,
            above + ", above this repository, keeps Claude Code from reading AGENTS.md — qmr leaves it alone");
  EXPECT_EQ(shadows[0].params, (std::map<std::string, std::string>{{"path", above}}));

  write("CLAUDE.local.md", "mine\n");
  // Two folders up, to fix the order of the answer: the repository's own local file, then the
  // nearest folder above, then the farther one.
  std::ofstream(top_ / "CLAUDE.local.md") << "far above\n";
  shadows = own_shadows();
  ASSERT_EQ(shadows.size(), 3u);
  EXPECT_EQ(shadows[0].code, "shadow-local");
  EXPECT_EQ(shadows[0].path, "CLAUDE.local.md");
  EXPECT_EQ(shadows[0].sentence,
            "CLAUDE.local.md has no line @AGENTS.md, so Claude Code does not read AGENTS.md — it is your own "
            "file; add the line yourself");
  EXPECT_TRUE(shadows[0].params.empty());
  EXPECT_EQ(shadows[1].path, above);
  EXPECT_EQ(shadows[2].path, (top_ / "CLAUDE.local.md").string());

  write("CLAUDE.local.md", "@AGENTS.md\n");
  EXPECT_EQ(own_shadows().size(), 2u);
}

TEST_F(ClaudeMdFiles, FirstLinkOnPath) {
  fs::create_directories(top_ / "elsewhere" / "b");
  fs::create_directory_symlink(top_ / "elsewhere", repo_ / "a");
  // The prefixes are tried from the shortest: "a" is already a link, so "a/b" and the nonexistent
  // "a/b/c" do not matter.
  EXPECT_EQ(first_link_on_path(repo_, "a/b/c"), "a");
  EXPECT_EQ(first_link_on_path(repo_, "x/y"), std::nullopt);
  EXPECT_EQ(is_symlink_at(repo_, "a"), "a");
  EXPECT_EQ(is_symlink_at(repo_, "missing"), std::nullopt);
}

TEST_F(ClaudeMdFiles, DoctorFindings) {
  // Outside a repository, or without a regular AGENTS.md: nothing.
  EXPECT_TRUE(claude_md_findings(top_).empty());
  // CLAUDE.md lacks its line, but without an AGENTS.md there is nothing to miss.
  write("CLAUDE.md", "Rules\n");
  EXPECT_TRUE(claude_md_findings(repo_).empty());

  write("AGENTS.md", "# Agents\n");
  fs::create_directories(repo_ / "src" / "deep");
  EXPECT_EQ(find_repository_root(repo_ / "src" / "deep"), repo_);
  auto findings = claude_md_findings(repo_ / "src" / "deep");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].sentence, "CLAUDE.md has no line @AGENTS.md, so Claude Code never reads this project's AGENTS.md");
  EXPECT_EQ(findings[0].hint,
            "run `qmr doctor --fix` — it adds the line at the top and commits it if the file had no other changes");
  EXPECT_FALSE(findings[0].human);

  // With CLAUDE.md gone there is no line for qmr to add, so the first finding is the file above
  // the repository.
  fs::remove(repo_ / "CLAUDE.md");
  std::ofstream(top_ / "parent" / "CLAUDE.md") << "above\n";
  findings = claude_md_findings(repo_);
  // At least one, not exactly one: claude_md_findings is not filtered as own_shadows is, and files
  // above the temporary directory may add findings after this nearest one.
  ASSERT_GE(findings.size(), 1u);
  EXPECT_TRUE(findings[0].human);
  EXPECT_EQ(findings[0].hint, "qmr does not write this file — change it yourself, then run `qmr doctor` again");
  EXPECT_NE(findings[0].sentence.find("above this repository"), std::string::npos);
}

}  // namespace
}  // namespace qmr
