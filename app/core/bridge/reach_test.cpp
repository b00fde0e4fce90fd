#include "app/core/bridge/reach.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

TEST(Reach, LinesThatPointOutsideTheApp) {
  struct Case {
    std::string_view line;
    bool out;
  } cases[] = {
      {"the board could not be read", false},
      // Repository paths at a boundary, every occurrence tried.
      {"see docs/tasks.md for more", true},
      {"look at src/core/lib", true},
      {"written to .agents/refused", true},
      {"my-docs/ and xdocs/ are not ours", false},
      {"my-docs/ but also (docs/setup)", true},
      {"a_examples/ stays", false},
      // Variables of the tool.
      {"set QMR_PROJECTS_DIR first", true},
      {"QMR_ alone is no variable", false},
      {"XQMR_ACTOR is not one", false},
      // Markdown files other than the instruction files.
      {"read the notes in setup.md.", true},
      {"see docs-like/GUIDE.md", true},
      {"AGENTS.md and CLAUDE.md are fine", false},
      {"CLAUDE.local.md too", false},
      {"README.MD is not counted", false},
      {"a .md alone", true},
      {"md alone", false},
      // Commands to type.
      {"run qmr task list", true},
      {"qmr <repo> developer", true},
      {"try qmr [options]", true},
      {"qmr 2 times", false},
      {"qmr -h", false},
      {"ends with qmr ", false},
      {"xqmr task", false},
      {"then: qmr task", true},
  };
  for (const Case& c : cases) EXPECT_EQ(reaches_out(c.line), c.out) << c.line;
}

TEST(Reach, WithinReachKeepsTheOtherLinesTrimmed) {
  EXPECT_EQ(within_reach(""), std::nullopt);
  EXPECT_EQ(within_reach("  \n\t\r\n"), std::nullopt);
  EXPECT_EQ(within_reach("see docs/a\nsee docs/b"), std::nullopt);
  EXPECT_EQ(within_reach("  first line  \r\nsee docs/x\n\n  second\r\n"),
            std::optional<std::string>("first line\nsecond"));
}

TEST(Reach, WordsAreSplitAtEverySeparator) {
  std::vector<std::string_view> want = {"a", "", "b.md", "\u00e4-x/y_z"};
  EXPECT_EQ(reach_words("a, b.md \u00e4-x/y_z"), want);
}

}  // namespace
}  // namespace qmr::app
