#include "core/claude_md_import.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(PrependImportLine, KeepsMarkAndLineEndings) {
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
