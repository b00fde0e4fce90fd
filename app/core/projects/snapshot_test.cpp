/*
 * Checks the pieces a team snapshot is built from, then the JSON written for a whole one. The
 * pieces are mostly tables of input and expected result: role labels and agent order, pane rows,
 * pull request answers, the last activity line, and the notices about CLAUDE.md files above the
 * projects. Inputs are built in memory rather than read from tmux, git or gh. The reply test
 * compares the complete text, which ties down member names, their order and how missing values are
 * written.
 */
#include "app/core/projects/snapshot.h"

#include <gtest/gtest.h>

#include "app/core/projects/claude_md_notices.h"
#include "app/core/texts/i18n.h"
#include "app/core/members/role_keys.h"
#include "core/json.h"
#include "core/record.h"

namespace qmr::app {
namespace {

// A key without a label of its own is shown with its first letter raised, and its first three
// characters in capitals are the abbreviation. Raising a letter can lengthen the text: "ßeta"
// gives "SSeta" and the four-letter "SSET". "maintainer" is the exception to the first three
// letters, with "MNT", and an empty key gets "---".
TEST(RoleKeys, LabelsAndAbbreviations) {
  struct Case {
    std::string key, en, de, abbreviation;
  } cases[] = {
      {"developer", "Developer", "Developer", "DEV"},
      {"reviewer", "Reviewer", "Reviewer", "REV"},
      {"maintainer", "Maintainer", "Maintainer", "MNT"},
      {"", "Unknown role", "Unbekannte Rolle", "---"},
      {"Developer", "Developer", "Developer", "DEV"},
      {"qa", "Qa", "Qa", "QA"},
      {"tester", "Tester", "Tester", "TES"},
      {"none", "None", "None", "NON"},
      {"ßeta", "SSeta", "SSeta", "SSET"},
      {"élan", "Élan", "Élan", "ÉLA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(role_label(false, c.key), c.en) << c.key;
    EXPECT_EQ(role_label(true, c.key), c.de) << c.key;
    EXPECT_EQ(role_abbreviation(c.key), c.abbreviation) << c.key;
  }
}

TEST(RoleKeys, AgentOrderNeedsYouFirstThenRoleThenOtherKeys) {
  auto agent = [](std::string worktree, std::optional<std::string> key, AgentStatus status) {
    AgentSnapshot a;
    a.worktree = std::move(worktree);
    a.role_key = std::move(key);
    a.status = status;
    return a;
  };
  // The input is deliberately out of order, and the worktree names stand for the agents in the
  // comparison below. "Developer" with a capital is here because sorting, unlike the labels, does
  // not take it for the known key "developer".
  std::vector<AgentSnapshot> agents = {
      agent("w-dev", "developer", AgentStatus::Working),
      agent("w-zz", "zz", AgentStatus::Working),
      agent("w-none", std::nullopt, AgentStatus::Inactive),
      agent("w-Dev", "Developer", AgentStatus::Unknown),
      agent("w-empty", "", AgentStatus::Working),
      agent("w-mnt-asks", "maintainer", AgentStatus::NeedsYou),
      agent("w-dev-asks-1", "developer", AgentStatus::NeedsYou),
      agent("w-rev", "reviewer", AgentStatus::Inactive),
      agent("w-dev-asks-2", "developer", AgentStatus::NeedsYou),
      agent("w-z", "z", AgentStatus::Working),
  };
  sort_agents(agents);
  std::vector<std::string> order;
  for (const auto& a : agents) order.push_back(a.worktree);
  // Status counts only as asking or not: the inactive reviewer still precedes agents that are
  // working. Within each half the known roles come first, developer, reviewer, maintainer as far
  // as they occur, then the agent without a key, then the other keys in byte order: "",
  // "Developer", "z", "zz".
  EXPECT_EQ(order, (std::vector<std::string>{"w-dev-asks-1", "w-dev-asks-2", "w-mnt-asks", "w-dev", "w-rev", "w-none",
                                             "w-empty", "w-Dev", "w-z", "w-zz"}));
}

// The label takes whatever follows project and key in the worktree's name, less a leading dash,
// while the suffix needs that dash. So "shop-developer-2" gives "DEV·2" and "2", but
// "shop-developerx" gives "DEV·x" and no suffix. A dash with nothing after it counts as no suffix,
// and a name that does not start with project and key gets the bare abbreviation.
TEST(SnapshotPieces, WindowLabelsAndSuffixes) {
  struct Case {
    std::string worktree, key, label;
    std::optional<std::string> suffix;
  } cases[] = {
      {"shop-developer-2", "developer", "DEV·2", "2"},
      {"shop-developer", "developer", "DEV", std::nullopt},
      {"shop-developer-", "developer", "DEV", std::nullopt},
      {"shop-developerx", "developer", "DEV·x", std::nullopt},
      {"elsewhere", "developer", "DEV", std::nullopt},
      {"shop-tester-a-b", "tester", "TES·a-b", "a-b"},
  };
  for (const auto& c : cases) {
    AgentSnapshot a;
    a.worktree = c.worktree;
    name_agent(false, a, "shop", c.key);
    EXPECT_EQ(a.window_label, c.label) << c.worktree;
    EXPECT_EQ(a.suffix, c.suffix) << c.worktree;
    EXPECT_EQ(a.role_key, c.key) << c.worktree;
  }
}

// A pane line: its own fields first, then its window's (name, activity, the pane's cursor
// row and command).
TEST(SnapshotPieces, PaneRows) {
  // Nine fields parted by tabs; the fourth holds six numbers parted by spaces and is kept as one
  // text. The carriage return at the end must not become part of the command.
  auto row = parse_pane_row("1\t0\t%3\t41 120 0 5 80 24\tqmr-shop\tDEV\u00B72\t1700000000\t5\tclaude\r");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->active);
  EXPECT_FALSE(row->dead);
  EXPECT_EQ(row->id, "%3");
  EXPECT_EQ(row->change, "41 120 0 5 80 24");
  EXPECT_EQ(row->session, "qmr-shop");
  EXPECT_EQ(row->window.name, "DEV\u00B72");
  EXPECT_EQ(row->window.activity, 1700000000u);
  EXPECT_EQ(row->window.cursor_row, 5u);
  EXPECT_EQ(row->window.command, "claude");
  // The last three fields are there but empty. They have to come out as unknown, not as 0 or an
  // empty command, since 0 is a real cursor row.
  auto dead = parse_pane_row("0\t1\t%4\t0 0 0 0 80 24\tqmr-shop\tREV\t\t\t");
  ASSERT_TRUE(dead);
  EXPECT_FALSE(dead->active);
  EXPECT_TRUE(dead->dead);
  EXPECT_EQ(dead->window.activity, std::nullopt);
  EXPECT_EQ(dead->window.cursor_row, std::nullopt);
  EXPECT_EQ(dead->window.command, std::nullopt);
  // A line cut short, or a window without a name, is no pane row.
  for (const char* line : {"1\t0\t%3\t41", "1\t0\t%3\t1 2 3 4 5 6\tqmr-shop\t\t1\t0\tsh", ""})
    EXPECT_FALSE(parse_pane_row(line)) << line;

  // The window's part: what is missing or unreadable after the name stays unknown.
  struct Case {
    std::string window;
    // WindowRow takes the command before the cursor row, while the line has them the other way
    // round: "3\tclaude" is written here as "claude", 3.
    std::optional<WindowRow> want;
  } cases[] = {
      {"DEV\t1700000000\t3\tclaude", WindowRow{"DEV", 1700000000, "claude", 3}},
      {"DEV·2\t+12\t0\t", WindowRow{"DEV·2", 12, std::nullopt, 0}},
      {"REV\t1700000000", WindowRow{"REV", 1700000000, std::nullopt, std::nullopt}},
      {"REV\t1700000000\t7", WindowRow{"REV", 1700000000, std::nullopt, 7}},
      {"MNT", WindowRow{"MNT", std::nullopt, std::nullopt, std::nullopt}},
      {"MNT\tsoon\tx\tbash\textra", WindowRow{"MNT", std::nullopt, "bash\textra", std::nullopt}},
      {"X\t-5\t-1\tsh", WindowRow{"X", std::nullopt, "sh", std::nullopt}},
      {"\t1\t0\tsh", std::nullopt},
      {"", std::nullopt},
  };
  // The numbers are read without a sign of minus: "+12" is 12, but "-5", "soon" and "x" are
  // unknown and do not spoil the fields after them. The command is the rest of the line, so
  // "bash\textra" keeps its tab.
  for (const auto& c : cases) {
    auto pane = parse_pane_row("1\t0\t%3\t1 2 3 4 5 6\tqmr-shop\t" + c.window);
    // Stops the test on a mismatch, because the lines below read c.want without asking whether it
    // holds a row.
    ASSERT_EQ(pane.has_value(), c.want.has_value()) << c.window;
    if (!pane) continue;
    EXPECT_EQ(pane->window.name, c.want->name) << c.window;
    EXPECT_EQ(pane->window.activity, c.want->activity) << c.window;
    EXPECT_EQ(pane->window.command, c.want->command) << c.window;
    EXPECT_EQ(pane->window.cursor_row, c.want->cursor_row) << c.window;
  }
}

TEST(SnapshotPieces, PullRequestAnswers) {
  // Blanks and a newline around the object do no harm. Of the four review requests only the one
  // whose login is a string is kept; an entry with just a name, a numeric login or a bare string
  // is passed over without losing the answer.
  auto full = parse_pull_request(
      R"( {"number":7,"url":"u","isDraft":false,"title":"T","reviewDecision":"CHANGES_REQUESTED",)"
      R"("reviewRequests":[{"login":"a"},{"name":"team"},{"login":5},"x"],"author":{"login":"me"}} )"
      "\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->number, 7u);
  EXPECT_EQ(full->url, "u");
  EXPECT_EQ(full->title, "T");
  EXPECT_FALSE(full->draft);
  EXPECT_EQ(full->review_decision, "CHANGES_REQUESTED");
  EXPECT_EQ(full->author, "me");
  EXPECT_EQ(full->review_requests, std::vector<std::string>{"a"});

  // Number and URL are enough. Other members of the wrong type fall back rather than fail: "yes"
  // is not a draft, a numeric title is no title, and a null author is an empty name.
  auto bare = parse_pull_request(R"({"number":1,"url":"u","isDraft":"yes","title":3,"author":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->draft);
  EXPECT_EQ(bare->title, std::nullopt);
  EXPECT_EQ(bare->author, "");

  // Without a whole, non-negative number and a URL that is a string there is no pull request, so
  // -1, 1.5 and "1" are refused alike. The word null is valid JSON but no object, and gives
  // nothing either.
  for (std::string_view none : {"", "  null\n", "not json", "[]", R"({"url":"u"})", R"({"number":-1,"url":"u"})",
                                R"({"number":1.5,"url":"u"})", R"({"number":"1","url":"u"})", R"({"number":1,"url":2})",
                                R"({"number":1})"})
    EXPECT_FALSE(parse_pull_request(none)) << none;
}

// A newline at the end closes the last line and does not open another. "only\n" is therefore one
// line, the cursor's, and yields nothing, whereas eighty + "\n\n" has an empty cursor line after
// the text, which can then be shown.
TEST(SnapshotPieces, LastActivityLine) {
  // Exactly the limit, so it passes whole. One more letter without a space leaves no place to cut,
  // and the result is nothing rather than part of a word.
  const std::string eighty(80, 'a');
  struct Case {
    std::string pane;
    std::optional<std::string> want;
  } cases[] = {
      // The last line is the cursor's: still being written, never shown.
      {"first\n  last one  \n\n   \n", "last one"},
      {"done\nuctions, then exit.", "done"},
      {"only", std::nullopt},
      {"only\n", std::nullopt},
      {"\n \n", std::nullopt},
      {"", std::nullopt},
      // A line with no letter or digit says nothing: a frame, a rule, a bare prompt.
      {"Reading files\n╭──────╮\n│ >    │\n╰──────╯\n> \n", "Reading files"},
      {"Ändern 2 Dateien\n── ─ ──\n$ \n", "Ändern 2 Dateien"},
      // Longer than 80 characters: cut at the last space that keeps 80, never in a word.
      {eighty + "\n\n", eighty},
      {"word " + eighty + "\n\n", "word…"},
      {std::string(75, 'x') + " éé yy zz\n\n", std::string(75, 'x') + " éé…"},
      {std::string(70, 'x') + " " + std::string(9, 'y') + "  tail\n\n", std::string(70, 'x') + " " + std::string(9, 'y') + "…"},
      {eighty + "b\n\n", std::nullopt},
  };
  // The ellipsis comes on top of the 80 characters. With 70 x, a space and 9 y the text before the
  // double space is exactly 80 and stays whole; with 75 x, " éé" makes 78 and " yy" would make 81,
  // so the cut falls before "yy".
  for (const auto& c : cases) EXPECT_EQ(last_activity_line(c.pane), c.want) << c.pane;
}

TEST(ClaudeMdNotices, AboveLinesNameTheProjects) {
  const std::filesystem::path projects = "/nowhere/home/projects";
  // Each file is mapped to the projects it affects. The lists have zero to four names, to reach
  // each wording: no project, one name, two, three, and from four on a count in place of names.
  AboveMap above = {
      {"/nowhere/CLAUDE.md", {}},
      {"/nowhere/home/CLAUDE.md", {"a"}},
      {"/nowhere/home/CLAUDE.local.md", {"a", "b", "c"}},
      {"/nowhere/home/projects/CLAUDE.md", {"a", "b", "c", "d"}},
      {"/nowhere/home/projects/CLAUDE.local.md", {"a", "b"}},
  };
  // The lines come in path order, not as listed above: "CLAUDE.local.md" sorts before "CLAUDE.md"
  // in the same folder. A file directly in the projects folder is said to be in that folder, one
  // further up in a folder above it.
  EXPECT_EQ(claude_md_above_lines(false, projects, above),
            (std::vector<std::string>{
                "/nowhere/CLAUDE.md, in a folder above your projects, keeps Claude Code from reading AGENTS.md in no "
                "project — quillmere leaves it alone",
                "/nowhere/home/CLAUDE.local.md, in a folder above your projects, keeps Claude Code from reading "
                "AGENTS.md in a, b and c — quillmere leaves it alone",
                "/nowhere/home/CLAUDE.md, in a folder above your projects, keeps Claude Code from reading AGENTS.md in "
                "a — quillmere leaves it alone",
                "/nowhere/home/projects/CLAUDE.local.md, in the folder with your projects, keeps Claude Code from "
                "reading AGENTS.md in a and b — quillmere leaves it alone",
                "/nowhere/home/projects/CLAUDE.md, in the folder with your projects, keeps Claude Code from reading "
                "AGENTS.md in 4 projects — quillmere leaves it alone",
            }));
  std::vector<std::string> german = claude_md_above_lines(true, projects, above);
  // The size has to be right before the fixed indexes below are used. They pick the wordings for
  // no project, for three names and for a count, in both kinds of folder.
  ASSERT_EQ(german.size(), 5u);
  EXPECT_EQ(german[0],
            "/nowhere/CLAUDE.md in einem Ordner oberhalb deiner Projekte hält Claude Code davon ab, AGENTS.md in "
            "keinem Projekt zu lesen – quillmere lässt sie, wie sie ist");
  EXPECT_EQ(german[1],
            "/nowhere/home/CLAUDE.local.md in einem Ordner oberhalb deiner Projekte hält Claude Code davon ab, "
            "AGENTS.md in a, b und c zu lesen – quillmere lässt sie, wie sie ist");
  EXPECT_EQ(german[4],
            "/nowhere/home/projects/CLAUDE.md im Ordner mit deinen Projekten hält Claude Code davon ab, AGENTS.md in "
            "4 Projekten zu lesen – quillmere lässt sie, wie sie ist");
}

TEST(SnapshotReply, EveryMemberInItsPlace) {
  TeamSnapshot s;
  s.generated_at = "2026-01-01T00:00:00Z";
  s.github = {true, "gh: \"x\""};
  s.projects_dir = "/p";
  ProjectSnapshot p;
  p.name = "shop";
  p.running = 1;
  p.needs_you = 1;
  p.status_error = "late";
  // One agent has its optional members filled and the next has hardly any, so both forms of each
  // show up in the expected text.
  AgentSnapshot full;
  full.worktree = "shop-developer-2";
  full.window_label = "DEV\u00B72";
  full.role = "Developer";
  full.role_key = "developer";
  full.suffix = "2";
  full.branch = "b";
  full.tool = "claude";
  full.tool_verified = true;
  full.status = AgentStatus::NeedsYou;
  full.headline = "#7 Fix";
  // A real tab in the value. The expected text is a raw literal, where \t is a backslash and a
  // letter, as the JSON must escape it.
  full.activity = "tab\there";
  full.age_seconds = 12;
  full.pr_number = 7;
  full.pr_url = "https://x/7";
  // Only state and word are set; the member's remaining fields show their defaults, null for the
  // optional ones and false for nudge.
  full.member.emplace();
  full.member->state = MemberState::Asking;
  full.member->word = "asks";
  AgentSnapshot bare;
  bare.worktree = "shop-x";
  bare.tool_verified = false;
  bare.status = AgentStatus::Unknown;
  p.agents = {full, bare};
  p.available_roles = {{"reviewer", "Reviewer"}};
  p.all_roles = {{"developer", "Developer"}, {"reviewer", "Reviewer"}};
  p.name_valid = true;
  p.claude_md_unlinked = "CLAUDE.md";
  p.claude_md_shadows = {"a", "b"};
  p.panes.emplace();  // never sent
  s.projects = {p};
  s.configured = {{"cafe", {{"developer", "Developer"}}, false, std::nullopt, {}}};
  s.unconfigured = {{"x"}, {"y"}};
  s.claude_md_above = {"above"};
  s.classified = 9;  // never sent
  // Missing optionals are written as null and empty lists as [], so a reader finds the same
  // members in each object. Adding, renaming or moving a written field changes this text.
  EXPECT_EQ(record::write(s),
            R"({"generated_at":"2026-01-01T00:00:00Z","github":{"checked":true,"error":"gh: \"x\""},"projects_dir":"/p",)"
            R"("projects":[{"name":"shop","running":1,"needs_you":1,"stuck":0,"status_error":"late","agents":[)"
            R"({"worktree":"shop-developer-2","window_label":"DEV·2","role":"Developer","role_key":"developer",)"
            R"("suffix":"2","branch":"b","tool":"claude","tool_verified":true,"status":"needs_you","headline":"#7 Fix",)"
            R"("activity":"tab\there","age_seconds":12,"pr_number":7,"pr_url":"https://x/7","member":{"state":"asking",)"
            R"("reason":null,"word":"asks","sentence":null,"window":null,"nudge":false,"restart":null,"until":null,)"
            R"("refused_word":null,"refused_note":null}},)"
            R"({"worktree":"shop-x","window_label":"","role":"","role_key":null,"suffix":null,"branch":null,"tool":null,)"
            R"("tool_verified":false,"status":"unknown","headline":null,"activity":null,"age_seconds":null,)"
            R"("pr_number":null,"pr_url":null,"member":null}],)"
            R"("available_roles":[{"role_key":"reviewer","role":"Reviewer"}],)"
            R"("all_roles":[{"role_key":"developer","role":"Developer"},{"role_key":"reviewer","role":"Reviewer"}],)"
            R"("name_valid":true,"claude_md_unlinked":"CLAUDE.md","claude_md_shadows":["a","b"]}],)"
            R"("configured":[{"name":"cafe","roles":[{"role_key":"developer","role":"Developer"}],"name_valid":false,)"
            R"("claude_md_unlinked":null,"claude_md_shadows":[]}],"unconfigured":[{"name":"x"},{"name":"y"}],)"
            R"("claude_md_above":["above"]})");

  // A pane's command or a branch comes as tmux and git give it: bytes that are not UTF-8
  // are written as U+FFFD, so the answer stays JSON.
  TeamSnapshot odd;
  ProjectSnapshot q;
  AgentSnapshot a;
  // The byte 0xFF cannot occur in UTF-8, which makes this the shortest case of a name that needs
  // replacing.
  a.tool = "vi\xff";
  q.agents = {a};
  odd.projects = {q};
  const std::string written = record::write(odd);
  EXPECT_NE(written.find("\"tool\":\"vi\uFFFD\""), std::string::npos) << written;
  // Finding the replacement shows only that one member is right; parsing shows that the answer as
  // a whole is still JSON.
  EXPECT_TRUE(json::parse(written)) << written;
}

}  // namespace
}  // namespace qmr::app
