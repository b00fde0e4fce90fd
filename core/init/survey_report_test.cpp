/*
 * Pins the report's exact text, comparing whole strings so that a changed blank line, dash or
 * separator fails. The first test covers the shared helpers for shortening lists, escaping,
 * writing items and picking worktrees. The others build a Survey by hand, from empty to full, and
 * wrap the expected middle part in the same heading and closing constants.
 */
#include "core/init/survey_report.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

using Strings = std::vector<std::string>;

// Has the project name "proj" written into the worktree path, so a test that compares against it
// must pass that name to print_survey. The heading below depends on the folder /r/proj in the same
// way.
const std::string kClosing =
    "\nqmr builds beside what is here: it writes only new files \u2014 AGENTS.md where there is none, a folder's own "
    "AGENTS.md where you say yes, its worktrees under .worktrees/proj-<role> \u2014 and edits, moves or deletes nothing "
    "that is here, except, if you say yes, the line @AGENTS.md at the top of CLAUDE.md and a provider: line in an "
    "AGENTS.md that names none. What an earlier attempt left stays as it was until you remove it.\n";

const std::string kHeading = "\nWhat qmr found in /r/proj (it only looked \u2014 nothing here was changed):\n";

TEST(SurveyHelpers, ShortListAndEscaping) {
  EXPECT_EQ(short_list({}), "");
  EXPECT_EQ(short_list({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
  // Five entries are shown in full; from the sixth on the rest is only counted.
  EXPECT_EQ(short_list({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, and 1 more");
  EXPECT_EQ(short_list({"a", "b", "c", "d", "e", "f", "g"}), "a, b, c, d, e, and 2 more");

  // Each unprintable code point becomes one "?", however many bytes it takes: U+0085 is two bytes
  // in UTF-8 and U+2028 is three, yet both give a single mark.
  EXPECT_EQ(escape_unprintable("a\tb\nc\u0085d\u2028e\x7f"), "a?b?c?d?e?");
  // Text outside ASCII passes unchanged, and so does a genuine U+FFFD.
  EXPECT_EQ(escape_unprintable("Grüße 😀 \uFFFD"), "Grüße 😀 \uFFFD");
  EXPECT_EQ(escape_unprintable(""), "");

  std::string lines;
  // An item without evidence gets no parentheses, and the list inside them is cut after five like
  // any other.
  write_item_lines({{"alone", {}, "c", {}}, {"seven", {"1", "2", "3", "4", "5", "6", "7"}, "c", {}}}, lines);
  EXPECT_EQ(lines, "- alone\n- seven (1, 2, 3, 4, 5, and 2 more)\n");

  const std::vector<ForeignWorktree> wts = {{"/elsewhere/a", true}, {".worktrees/old", false}};
  // The second argument selects the entries whose flag equals it, so the two calls split the list
  // between them.
  EXPECT_EQ(worktree_paths(wts, true), (Strings{"/elsewhere/a"}));
  EXPECT_EQ(worktree_paths(wts, false), (Strings{".worktrees/old"}));
  EXPECT_TRUE(worktree_paths({}, false).empty());
  EXPECT_TRUE(found_items({}, FoundKind::Ci).empty());
}

TEST(SurveyReport, EmptySurvey) {
  EXPECT_EQ(print_survey("/r/proj", "proj", Survey{}),
            kHeading + "\nFound:\n\nNot understood:\n- nothing \u2014 qmr could place everything it found\n" + kClosing);
}

TEST(SurveyReport, EveryPart) {
  Survey s;
  // Nine folders are one more than a line shows, which is where the expected ", and 1 more" comes
  // from.
  for (int i = 1; i <= 9; ++i) s.found.push_back({FoundKind::Folder, "f" + std::to_string(i) + "/", std::nullopt, std::nullopt, {}});
  // Put in front so that each kind stays one unbroken run; print_survey keeps the given order and
  // does not sort.
  s.found.insert(s.found.begin(), {FoundKind::Language, "*.rs", "Rust, 3 files", "language-files", {}});
  s.found.push_back({FoundKind::Branch, "agent/x", std::nullopt, std::nullopt, {}});
  s.understood = {{"Rust at the root", {"Cargo.toml"}, "stack-at-root", {}}};
  s.not_understood = {{"qmr could not tell what this project is written in", {}, "language-unknown", {}}};
  SurveyProposal plain;
  plain.title = "Continuous integration";
  plain.place = "AGENTS.md";
  plain.by_default = true;
  plain.evidence = {"ci.yml"};
  // Copied before the changes, so both proposals start alike and differ in title, place, default,
  // evidence and colour.
  SurveyProposal coloured = plain;
  coloured.title = "web/";
  coloured.place = "web/AGENTS.md";
  coloured.by_default = false;
  coloured.evidence = {"web/package.json"};
  coloured.colour = "web/ was touched by 7 of the last 60 commits";
  s.proposals = {plain, coloured};
  // The double quotes inside the first subject appear in the report as they are, within the quotes
  // that the report adds.
  s.history = SurveyHistory{60, false, {{"web", 7}, {"src", 3}}, {"Fix \"it\"", "Start"}};

  EXPECT_EQ(print_survey("/r/proj", "proj", s),
            kHeading +
                "\nFound:\n"
                "- Languages: *.rs (Rust, 3 files)\n"
                "- Top-level folders: f1/, f2/, f3/, f4/, f5/, f6/, f7/, f8/, and 1 more\n"
                "- Branches of an earlier agent: agent/x\n"
                "\nUnderstood:\n- Rust at the root (Cargo.toml)\n"
                "\nNot understood:\n- qmr could not tell what this project is written in\n"
                "\nProposed for AGENTS.md:\n"
                "- Continuous integration, in AGENTS.md \u2014 rests on ci.yml (default yes)\n"
                "- web/, in web/AGENTS.md \u2014 rests on web/package.json; web/ was touched by 7 of the last 60 "
                "commits (default no)\n"
                "\nHistory, as colour only \u2014 nothing is proposed from it: 60 commits read; most touched: web/ (7), "
                "src/ (3); newest: \"Fix \"it\"\", \"Start\"\n" +
                kClosing);
}

TEST(SurveyReport, HistoryForms) {
  Survey s;
  // Top folders and a newest subject are filled in on purpose: the thin flag must suppress both.
  s.history = SurveyHistory{12, true, {{"web", 7}}, {"Start"}};
  const std::string found = kHeading + "\nFound:\n\nNot understood:\n- nothing \u2014 qmr could place everything it found\n";
  EXPECT_EQ(print_survey("/r/proj", "proj", s),
            found + "\nHistory, as colour only \u2014 nothing is proposed from it: 12 commits read \u2014 too few to say "
                    "where the work happens.\n" +
                kClosing);
  // With no top folders, "; newest: " follows the commit count directly.
  s.history = SurveyHistory{60, false, {}, {"Start"}};
  EXPECT_EQ(print_survey("/r/proj", "proj", s),
            found + "\nHistory, as colour only \u2014 nothing is proposed from it: 60 commits read; newest: \"Start\"\n" +
                kClosing);
}

}  // namespace
}  // namespace qmr
