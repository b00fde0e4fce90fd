/*
 * Feeds hand-written scans to the rules and checks which proposals come out, in what order and
 * with what exact text. Most cases compare only the ids, and the full wording is pinned for a few
 * sections and one area. The slug and the list of unexplained folders are tested directly, since
 * area ids and report lines are built from them.
 */
#include "core/init/survey_rules.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

using Strings = std::vector<std::string>;

// Every build file gets the same language, which makes no difference here because the rules read
// only the path.
std::vector<BuildFile> builds(const Strings& paths) {
  std::vector<BuildFile> out;
  for (const auto& p : paths) out.push_back({p, "Go"});
  return out;
}

Strings ids(const std::vector<SurveyProposal>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

TEST(SurveyRules, NothingToProposeForAnEmptyScan) { EXPECT_TRUE(apply_survey_rules(SurveyScan{}).empty()); }

TEST(SurveyRules, SectionsInOrderWithTheirEvidence) {
  // The fields are filled in a different order from the expected ids, which shows that the rules
  // fix the order and not the scan.
  SurveyScan scan;
  scan.ci = {".github/workflows/ci.yml"};
  scan.desktop = {"src-tauri/tauri.conf.json"};
  // The nested file makes no frontend section, and no area either, because the scan has no build
  // file in web.
  scan.interface = {"web/next.config.js", "vite.config.ts"};
  scan.migrations = {"a/", "b/", "c/", "d/", "e/", "f/", "g/"};
  const auto ps = apply_survey_rules(scan);
  EXPECT_EQ(ids(ps), (Strings{"migrations", "frontend", "desktop", "ci"}));

  EXPECT_EQ(ps[0].text,
            "## Database migrations\n\nMigrations live in a/, b/, c/, d/, e/, and 2 more. A migration that may have run "
            "anywhere is never edited: a change is a new migration. Say in the change whether it can be undone, and how; "
            "one that drops or rewrites data is a one-way change \u2014 ask a person before you write it.\n\nRests on: "
            "a/, b/, c/, d/, e/, and 2 more.");
  // The text stops at five names and counts two more, but the evidence list keeps all seven.
  EXPECT_EQ(ps[0].evidence.size(), 7u);
  EXPECT_EQ(ps[0].place, "AGENTS.md");
  EXPECT_TRUE(ps[0].by_default);
  EXPECT_FALSE(ps[0].colour.has_value());
  // Only a top-level interface file makes the frontend section.
  EXPECT_EQ(ps[1].evidence, (Strings{"vite.config.ts"}));
  EXPECT_EQ(ps[3].text,
            "## Continuous integration\n\nCI runs from .github/workflows/ci.yml. Before you offer a change, run what CI "
            "runs, wherever ## Test commands lists it. A change to how CI runs is a person's decision: ask before you "
            "make it.\n\nRests on: .github/workflows/ci.yml.");
}

TEST(SurveyRules, AFrontendAreaIsAWholeFile) {
  SurveyScan scan;
  scan.build_files = {{"web/package.json", "JavaScript/TypeScript"}};
  scan.interface = {"web/next.config.js"};
  const auto ps = apply_survey_rules(scan);
  // A single proposal: next.config.js lies in web, so it marks the area as a frontend without
  // adding a root section.
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].id, "frontend-web");
  EXPECT_EQ(ps[0].title, "web/");
  EXPECT_EQ(ps[0].place, "web/AGENTS.md");
  EXPECT_FALSE(ps[0].by_default);
  // Sorted by bytes across both sources, so the interface file comes before the build file.
  EXPECT_EQ(ps[0].evidence, (Strings{"web/next.config.js", "web/package.json"}));
  EXPECT_EQ(ps[0].text,
            "# web/\n\nThe user interface lives here (next.config.js, package.json). This file holds what is true only "
            "in web/; the project's AGENTS.md at the root holds the rest, and wins where the two disagree. A change to "
            "this file waits for a person before it goes in.\n\nRests on: web/next.config.js, web/package.json.\n");
}

// The long row that expects nothing has one path per reason for refusal, among them too deep, at
// the root, a skipped folder at either level, the desktop shell folder and special characters. The
// row with eight folders shows the cap of six, filled in byte order.
TEST(SurveyRules, WhichBuildFilesMakeAreas) {
  struct Case {
    Strings build_files;
    Strings instructions;
    Strings want;
  } cases[] = {
      {{"apps/api/go.mod"}, {}, {"area-apps-api"}},
      {{"a/b/c/go.mod", "package.json", "examples/demo/package.json", "packages/vendor/go.mod",
        "node_modules/x/package.json", "src-tauri/Cargo.toml", "x/src-tauri/Cargo.toml", "we*b/go.mod", ":x/go.mod"},
       {},
       {}},
      {{"svc/go.mod", "cli/go.mod"}, {"svc/AGENTS.md", "cli/CLAUDE.md"}, {}},
      // Both slug to "web"; the folder first in byte order keeps the id.
      {{"web/go.mod", "Web/go.mod"}, {}, {"area-web"}},
      {{"a1/go.mod", "a2/go.mod", "a3/go.mod", "a4/go.mod", "a5/go.mod", "a6/go.mod", "a7/go.mod", "a8/go.mod"},
       {},
       {"area-a1", "area-a2", "area-a3", "area-a4", "area-a5", "area-a6"}},
      {{"___/go.mod"}, {}, {"area-"}},
  };
  for (const auto& c : cases) {
    SurveyScan scan;
    scan.build_files = builds(c.build_files);
    scan.instructions = c.instructions;
    const auto ps = apply_survey_rules(scan);
    // The first build file is printed on failure to show which row broke, so no row may have an
    // empty list.
    EXPECT_EQ(ids(ps), c.want) << c.build_files[0];
    if (c.want == Strings{"area-web"}) {
      // Both folders would have the same id, so only the title tells which one won: "W" sorts
      // before "w" in byte order.
      EXPECT_EQ(ps[0].title, "Web/");
    }
  }
}

TEST(SurveyRules, FolderSlug) {
  // "Über/x" loses its first letter because ü is outside a-z: it turns into a "-" that is then
  // trimmed from the front.
  const std::pair<std::string, std::string> cases[] = {
      {"apps/api", "apps-api"}, {"Web", "web"}, {"--A  b--", "a-b"}, {"___", ""}, {"Über/x", "ber-x"}, {".cursorrules", "cursorrules"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(folder_slug(in), want) << in;
}

TEST(SurveyRules, UnexplainedFolders) {
  SurveyScan scan;
  // config, docs and src are known names, db is explained by its migrations and web by its build
  // file. That leaves tools, and Docs, whose capital letter keeps it from matching the known name.
  scan.folders = {"Docs", "config", "db", "docs", "src", "tools", "web"};
  scan.migrations = {"db/migrations/"};
  scan.build_files = {{"web/package.json", "JavaScript/TypeScript"}};
  const auto items = unexplained_folders(scan);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (SurveyItem{"Docs/ \u2014 qmr has no rule that says what it is", {"Docs/"}, "folder-unknown", {{"path", "Docs/"}}}));
  std::string line;
  write_item_lines({items[1]}, line);
  // The folder shows up twice: once in the item's own text and once as its evidence in
  // parentheses.
  EXPECT_EQ(line, "- tools/ \u2014 qmr has no rule that says what it is (tools/)\n");
}

}  // namespace
}  // namespace qmr
