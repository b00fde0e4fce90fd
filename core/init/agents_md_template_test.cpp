/*
 * Pins the rendered template, the composition and the reports to exact text. Two constants hold
 * the template's fixed parts, cut where the composition inserts its block, so one pair serves both
 * the plain rendering and the composed file. Small builders supply inputs and proposals with
 * predictable values, and each test varies only what it checks. The last test compares the
 * rendering with an example file on disk, so a change to the template's wording has to be made in
 * the constants and in that file too.
 */
#include "core/init/agents_md_template.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qmr {
namespace {

using Strings = std::vector<std::string>;

// Everything of the template before the boundary text, for trunk main, provider git, no
// reviewer and a Rust stack without given tests.
const std::string kHead =
    "# Agents in this project\n"
    "\n"
    "trunk: main\n"
    "provider: git  # where the team keeps its work: git (in this repository) or github \u2014 see "
    "docs/adding-a-project.md\n"
    "reviewer:            # GitHub login of the account that reviews here \u2014 see docs/setup.md\n"
    "claim-timeout-days: 2  # days before an unreleased claim counts as orphaned and may be taken over \u2014 see "
    "docs/limits.md\n"
    "<!-- max-open-prs: 3  cap on open agent PRs \u2014 see docs/limits.md -->\n"
    "\n"
    "## Test commands\n"
    "\n"
    "    cargo test --workspace\n"
    "\n"
    "## Review tools\n"
    "\n"
    "    # optional \u2014 file globs mapped to review skills or linters, one per line, e.g.:\n"
    "    # .rs   rust-best-practices\n"
    "\n"
    "## Subagents\n"
    "\n"
    "    # optional \u2014 specialists under agents/ that apply here, one per line, e.g.:\n"
    "    # engineering-privacy-engineer\n"
    "\n"
    "    # optional \u2014 a CONTEXT.md domain glossary, with a \"flagged ambiguities\"\n"
    "    # section for words that meant two things and how that got resolved.\n"
    "    # See docs/adding-a-project.md, \"Optional: a domain glossary\". Not\n"
    "    # required \u2014 qmr-lint never asks for one.\n"
    "\n";
// Starts exactly at the roles heading, the insertion point; the boundary text is appended by each
// test.
const std::string kTail =
    "## Roles\n"
    "\n"
    "developer reviewer maintainer\n"
    "\n"
    "## Production boundary\n"
    "\n";

// The values stand in the order of the struct's fields. The empty reviewer selects the placeholder
// line and the empty tests select the suggestion for Rust, both of which kHead expects.
AgentsMdInput input(std::optional<std::string> boundary) {
  return {"main", "git", "", {StackKind::Rust}, {}, std::move(boundary)};
}

// Title and evidence are derived from the id, so "ci" rests on "ev/ci" unless a test overwrites
// it.
SurveyProposal proposal(std::string id, std::string place, std::string text) {
  SurveyProposal p;
  p.id = std::move(id);
  p.title = p.id;
  p.place = std::move(place);
  p.text = std::move(text);
  p.evidence = {"ev/" + p.id};
  return p;
}

TEST(AgentsMdTemplate, RendersEachBoundaryForm) {
  EXPECT_EQ(render_agents_md(input(std::nullopt)),
            kHead + kTail +
                "The one line an agent must never cross on its own. Examples:\n"
                "\n"
                "    git push origin main:production\n"
                "    npm publish\n"
                "\n"
                "Replace this with yours. This line is a boundary agents are asked to respect,\n"
                "not one they are forced to observe \u2014 only a protected environment (offered\n"
                "next, or see docs/setup.md) actually makes a release wait for you.");
  // The empty literal makes an optional that holds an empty string, which is a different case from
  // nullopt above.
  EXPECT_EQ(render_agents_md(input("")),
            kHead + kTail + "(intentionally left blank \u2014 no production boundary was declared for this project)");
  EXPECT_EQ(render_agents_md(input("git push origin main:production")),
            kHead + kTail +
                "    git push origin main:production\n"
                "\n"
                "This line is a boundary agents are asked to respect, not one they are forced\n"
                "to observe \u2014 only a protected environment (offered next, or see\n"
                "docs/setup.md) actually makes a release wait for you.");
}

TEST(AgentsMdTemplate, GivenValuesWinOverTheStack) {
  // Rust stays in the stack although tests are given; that the text has no "cargo" then shows that
  // the suggestions were replaced.
  AgentsMdInput in{"trunk", "github", "octo", {StackKind::Rust}, {"make check", "make lint"}, ""};
  const std::string text = render_agents_md(in);
  EXPECT_NE(text.find("\nprovider: github  # where"), std::string::npos);
  // The match across the line end shows that a given reviewer is written without the placeholder's
  // explanation.
  EXPECT_NE(text.find("\nreviewer: octo\nclaim-timeout-days"), std::string::npos);
  EXPECT_NE(text.find("## Test commands\n\n    make check\n    make lint\n\n## Review tools"), std::string::npos);
  EXPECT_EQ(text.find("cargo"), std::string::npos);
}

// Each refused entry breaks a rule of the composition, and the first and last entries sit just
// inside the limits: an indent of two spaces, and a key word with a capital letter. The "place"
// entry has harmless text and is refused for the line feed in its place alone. In "cr" the
// carriage returns survive the split at line feeds, so they are still there to be refused.
TEST(AgentsMdComposition, RefusesWhatCouldChangeTheFilesMeaning) {
  const std::string base = render_agents_md(input(std::nullopt));
  const std::vector<SurveyProposal> ps = {
      proposal("ok", "AGENTS.md", "## Fine\n\nSome words.\n  indented by two"),
      proposal("areas", "AGENTS.md", "## Areas\n\nx"),
      proposal("existing", "AGENTS.md", "## Test commands\n\n    make"),
      proposal("key", "AGENTS.md", "## K\n\nprovider: git"),
      proposal("indented", "AGENTS.md", "## I\n\n    code"),
      proposal("fence", "AGENTS.md", "## F\n\n  ```\nx"),
      proposal("tilde", "AGENTS.md", "## F\n\n~~~"),
      proposal("second", "AGENTS.md", "## S\n\n## T"),
      proposal("tab", "AGENTS.md", "## T\n\na\tb"),
      proposal("cr", "AGENTS.md", "## C\r\n\r\nx"),
      proposal("place", "we\nb/AGENTS.md", "# web/\n"),
      proposal("case", "AGENTS.md", "## Case\n\nProvider: keeps its case"),
  };
  const ComposedAgentsMd c = compose_agents_md(base, ps);
  Strings accepted, refused;
  for (const auto* p : c.accepted) accepted.push_back(p->id);
  for (const auto* p : c.refused) refused.push_back(p->id);
  EXPECT_EQ(accepted, (Strings{"ok", "case"}));
  // Both lists keep the order of the input, so a new entry in ps needs its id at the matching
  // position here.
  EXPECT_EQ(refused, (Strings{"areas", "existing", "key", "indented", "fence", "tilde", "second", "tab", "cr", "place"}));
  // Compares addresses, because later steps rely on pointers into the caller's vector.
  EXPECT_EQ(c.accepted[0], &ps[0]);  // the caller's own proposals, not copies
}

// The four proposals cover the routes an accepted one can take: "one" and "two" become sections in
// spite of their equal headings, "web" becomes an area line only, and "odd" is accepted but leaves
// no trace in the text.
TEST(AgentsMdComposition, InsertsSectionsAndAreasBeforeRoles) {
  const std::string base = render_agents_md(input(""));
  const std::vector<SurveyProposal> ps = {
      proposal("one", "AGENTS.md", "## Same\n\nfirst"),
      proposal("web", "web/AGENTS.md", "# web/\n\nfile\n"),
      proposal("two", "AGENTS.md", "## Same\n\nsecond\n"),
      proposal("odd", "notes.md", "## Odd"),
  };
  const ComposedAgentsMd c = compose_agents_md(base, ps);
  EXPECT_EQ(c.accepted.size(), 4u);
  // The text of "two" ends in a line feed and the composition adds two more, hence three before
  // the areas heading, where "one" has two.
  EXPECT_EQ(c.text, kHead +
                        "## Same\n\nfirst\n\n"
                        "## Same\n\nsecond\n\n\n"
                        "## Areas\n\nParts of this project with their own AGENTS.md \u2014 read it before you change "
                        "anything there:\n\n- `web/` \u2014 web/AGENTS.md\n\n" +
                        kTail + "(intentionally left blank \u2014 no production boundary was declared for this project)");

  // The braced vector is a temporary that is gone after this statement, so the pointers in the
  // result's lists must not be followed; only the text is read. The same holds for no_roles below,
  // where just the size of the list is used.
  const ComposedAgentsMd area_only = compose_agents_md(base, {ps[1]});
  EXPECT_NE(area_only.text.find("\n\n## Areas\n\nParts"), std::string::npos);

  const ComposedAgentsMd none = compose_agents_md(base, {});
  EXPECT_EQ(none.text, base);
  EXPECT_TRUE(none.accepted.empty() && none.refused.empty());

  // With no roles heading there is no insertion point: the text stays as it was while the proposal
  // still counts as accepted.
  const ComposedAgentsMd no_roles = compose_agents_md("# Other\n", {ps[0]});
  EXPECT_EQ(no_roles.text, "# Other\n");
  EXPECT_EQ(no_roles.accepted.size(), 1u);

  const std::vector<SurveyProposal> areas = area_proposals(c.accepted);
  ASSERT_EQ(areas.size(), 2u);
  // The copies are equal to the originals and in their order; "notes.md" is among them because
  // only the root place is left out.
  EXPECT_EQ(areas[0], ps[1]);
  EXPECT_EQ(areas[1], ps[3]);
}

// Covers the three fates of a requested id: "ci" is accepted and reported with its evidence, "off"
// is proposed but not accepted and gives no line, and "gone" is unknown to the survey. "web" is
// accepted without being requested and stays silent because it is not a root section.
TEST(AgentsMdComposition, ReportsAcceptedSectionsAndUnknownIds) {
  std::vector<Said> said;
  InitOutput o{keep_said(said), nullptr, true, RunReport{}};
  Survey survey;
  survey.proposals = {proposal("ci", "AGENTS.md", "## CI\n\nx"), proposal("web", "web/AGENTS.md", "# web/\n"),
                      proposal("off", "AGENTS.md", "## Off\n\nx")};
  // Six entries are one more than the shortened list shows, which gives "and 1 more". They are set
  // before the pointers below are taken into the same vector.
  survey.proposals[0].evidence = {"a", "b", "c", "d", "e", "f"};
  const std::vector<const SurveyProposal*> accepted = {&survey.proposals[0], &survey.proposals[1]};

  apply_sections(o, Strings{"ci", "off", "gone"}, &survey, accepted);
  EXPECT_EQ(said_text(said),
            "  with the section \"ci\" \u2014 it rests on a, b, c, d, e, and 1 more\n"
            "  not added: gone \u2014 qmr no longer proposes it here\n");
  // The recorded line carries the same message without its indent and line feed, next to the
  // separate fields.
  EXPECT_EQ(o.report->results,
            (std::vector<Line>{
                {"section-added", {{"evidence", "a, b, c, d, e, and 1 more"}, {"title", "ci"}},
                 "with the section \"ci\" \u2014 it rests on a, b, c, d, e, and 1 more", {}},
                {"section-unknown", {{"id", "gone"}}, "not added: gone \u2014 qmr no longer proposes it here", {}},
            }));

  // Neither a report nor a survey is given here: the message must still reach the person, and an
  // id counts as unknown when there is nothing to look it up in.
  std::vector<Said> none;
  InitOutput n{keep_said(none), nullptr, true, std::nullopt};
  apply_sections(n, Strings{"ci"}, nullptr, {});
  EXPECT_EQ(none, (std::vector<Said>{{Said::To::Person, "  not added: ci \u2014 qmr no longer proposes it here\n"}}));
}

// The example that people copy by hand is the file init writes for a git board with one
// test command and no boundary given yet; a change to the template must reach it.
TEST(AgentsMdTemplate, ExampleFileIsWhatInitWrites) {
  // Binary mode keeps the line endings as they are on disk, so the comparison is byte for byte on
  // each platform.
  std::ifstream file(std::string(QMR_SOURCE_DIR) + "/examples/AGENTS.md", std::ios::binary);
  // Ends the test here, as a missing file would otherwise show up as a long difference from an
  // empty text.
  ASSERT_TRUE(file) << "examples/AGENTS.md is missing";
  std::stringstream example;
  example << file.rdbuf();
  const AgentsMdInput in{"main", "git", "", {}, {"make test"}, std::nullopt};
  // The rendering has no final line feed but the file does, so it is added to the expected side.
  EXPECT_EQ(example.str(), render_agents_md(in) + "\n");
}

}  // namespace
}  // namespace qmr
