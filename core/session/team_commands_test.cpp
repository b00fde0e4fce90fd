/*
 * Checks section reading, line splitting and the notes against exact results. The first two tests
 * run tables of cases with EXPECT, so one failing row does not hide the rest. The last compares
 * whole messages, so rewording a note means changing its text here too.
 */
#include "core/session/team_commands.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

using Lines = std::vector<std::string>;

// The heading is fixed in the loop, so rows vary just the text. Where two equal headings follow
// each other, the second ends the section the first opened, and the result is empty. In the
// empty-fence row the later "make" is not picked up, because an empty block still counts as found.
TEST(TeamCommands, SectionBlocks) {
  const struct {
    const char* name;
    const char* text;
    Lines want;
  } cases[] = {
      {"indented after prose, ended by prose",
       "# A\n## Test commands\nRun these:\n\n    make test\n\tnpm test\n\nMore prose.\n    not this\n",
       {"make test", "npm test"}},
      {"fenced without indented lines",
       "## Test commands\r\n```sh\r\n# comment\r\nmake test\r\n    make lint\r\n```\r\n",
       {"make test", "make lint"}},
      {"indented lines after a fenced block win",
       "## Test commands\n```\nfenced\n```\n    indented\n", {"indented"}},
      {"indented inside a fence is no indented block",
       "## Test commands\n```\n    in fence\n```\n", {"in fence"}},
      {"paragraph drops prose",
       "## Test commands\n\nRun the tests with:\nmake test\n\nlater\n", {"make test"}},
      {"paragraph prose forms",
       "## Test commands\nmake check.\nls .\n./run.sh.\nBuild it!\nmake\n",
       {"ls .", "./run.sh.", "make"}},
      {"heading inside a fence before the real one",
       "```\n## Test commands\n    fake\n```\n## Test commands\n    real\n", {"real"}},
      {"a heading inside a fence does not end the section",
       "## Test commands\n```\n## Notes\nmake a\n```\n## Other\n    b\n", {"make a"}},
      {"heading forms that do not match",
       "### Test commands\n    a\n##  Test commands\n    b\n## test commands\n    c\n", {}},
      {"trailing white space after the heading", "## Test commands  \n    a\n", {"a"}},
      {"only the first matching heading",
       "## Test commands\n\n## Test commands\n    second\n", {}},
      {"empty fenced block", "## Test commands\n```\n```\nmake\n", {}},
      {"next heading ends it", "## Test commands\n## Allowed commands\n    x\n", {}},
      {"no heading", "# A\n    make\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(agents_md_section(c.text, "Test commands"), c.want) << c.name;
}

// Strings are shown after C++ escaping: the row with \\; holds a single backslash, which keeps
// that semicolon from cutting. "$(" is not followed as a nesting, so its inner semicolon cuts. The
// row of bare separators yields only empty pieces, hence no result.
TEST(TeamCommands, SplittingALine) {
  const struct {
    const char* line;
    Lines want;
  } cases[] = {
      {"cd app && npm ci", {"cd app", "npm ci"}},
      {"echo 'a; b' | wc -l", {"echo 'a; b'", "wc -l"}},
      {"make test 2>&1 | tee log", {"make test 2>&1", "tee log"}},
      {"build &> out.txt", {"build &> out.txt"}},
      {"a || b |& c ;& d ;| e", {"a", "b", "c", "d", "e"}},
      {"a $(b; c)", {"a $(b", "c)"}},
      {"echo \\; x; y", {"echo \\; x", "y"}},
      {"echo \"a \\\" | b", {"echo \"a \\\"", "b"}},
      {" ; ;; & ", {}},
      {"x & y", {"x", "y"}},
      {"cmd <&3 & z", {"cmd <&3", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_listed_command(c.line), c.want) << c.line;
}

TEST(TeamCommands, NotesOnRiskyCommands) {
  // Seven lines give five notes. "cd app" is skipped, "make test" has two words and installs
  // nothing, the second "make" is a repeat, and "pnpm install" names no package; the dlx line
  // gives two notes.
  auto notes = check_listed_commands(
      "Allowed commands", {"npx prettier --check .", "cd app && npm install left-pad", "make",
                           "make test", "make", "pnpm dlx x; yarn dlx y", "pnpm install"});
  const std::string lists = "qmr: '## Allowed commands' on the trunk lists '";
  const std::string runner =
      "', which fetches the package it names and runs it unpinned — allowed with any "
      "arguments, it runs any package, in any version, a member names; add the tool to the "
      "project's dependencies and list the command that runs it instead (see docs/tools.md)";
  // ASSERT stops the test here, since indexing a shorter vector below would read past its end.
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], lists + "npx prettier --check ." + runner);
  // The note quotes just the piece that installs, without the "cd app &&" before it.
  EXPECT_EQ(notes[1], lists +
                          "npm install left-pad', which installs 'left-pad' — qmr guard refuses "
                          "members that, since adding a dependency is a person's decision; "
                          "install it yourself and drop the line, or list only an install of "
                          "what the project already pins (see docs/tools.md)");
  EXPECT_EQ(notes[2], lists +
                          "make' on its own — allowed with any arguments, that admits everything "
                          "'make' can do; list the exact commands members need instead (see "
                          "docs/tools.md)");
  EXPECT_EQ(notes[3], lists + "pnpm dlx x" + runner);
  EXPECT_EQ(notes[4], lists + "yarn dlx y" + runner);
}

}  // namespace
}  // namespace qmr
