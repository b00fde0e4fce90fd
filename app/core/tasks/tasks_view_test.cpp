/*
 * Checks the board's JSON, its words and the command's calls to the task tool. The first tests
 * hand lists, states and AGENTS.md files built on the spot straight to the view's functions. The
 * last two run task_board against a fake tool whose answers are set by call number. They forget
 * the cached answer to "who" before the first call, because a cached one would shift the
 * numbering.
 */
#include "app/core/tasks/tasks_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/support/app/environment_for_tests.h"
#include "app/core/texts/i18n.h"
#include "tests/support/app/task_project_for_tests.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using testing::Isolated;

// Reference and title are derived from the id, so "W" gives "#W" and "title W" in the expected
// JSON. Marks, blockers and assignee are left for the test to set.
WireTask task(std::string id, std::string state, std::string created_at = "2026-01-01") {
  WireTask t;
  t.id = id;
  t.reference = "#" + id;
  t.title = "title " + id;
  t.state = std::move(state);
  t.created_at = std::move(created_at);
  return t;
}

// The five groups of an empty English board, without a comma at the end. Tests compare the whole
// text, so the order of the keys and the absence of spaces count too.
const std::string kEmptyGroups =
    R"({"key":"waiting","title":"Waiting for you","tasks":[],"hidden":0},)"
    R"({"key":"in_progress","title":"In progress","tasks":[],"hidden":0},)"
    R"({"key":"not_started","title":"Not started","tasks":[],"hidden":0},)"
    R"({"key":"on_hold","title":"On hold","tasks":[],"hidden":0},)"
    R"({"key":"done","title":"Done","tasks":[],"hidden":0})";

TEST(TaskBoard, AnEmptyBoard) {
  EXPECT_EQ(task_board_json(false, "web", {}, {}, false),
            R"({"repo":"web","groups":[)" + kEmptyGroups +
                R"(],"waiting":0,"concerns":[],"supervised":false})");
  EXPECT_EQ(task_board_json(true, "web", {}, {}, true),
            R"({"repo":"web","groups":[)"
            R"({"key":"waiting","title":"Wartet auf dich","tasks":[],"hidden":0},)"
            R"({"key":"in_progress","title":"In Arbeit","tasks":[],"hidden":0},)"
            R"({"key":"not_started","title":"Nicht begonnen","tasks":[],"hidden":0},)"
            "{\"key\":\"on_hold\",\"title\":\"Zur\u00fcckgestellt\",\"tasks\":[],\"hidden\":0},"
            R"({"key":"done","title":"Erledigt","tasks":[],"hidden":0})"
            R"(],"waiting":0,"concerns":[],"supervised":true})");
}

TEST(TaskBoard, TasksGoToTheirGroupsWithWordsAndHolders) {
  WireList list;
  WireTask waiting = task("W", "waiting-for-person");
  // This id is one of the two person ids passed below, so the holder becomes "you".
  waiting.assignee = WireActor{"host-person-abc", "person", std::nullopt};
  WireTask built = task("B", "in-progress");
  built.assignee = WireActor{"m1", "member", "reviewer"};
  built.blocked_by = {"X"};
  // An unknown state lands in progress with the state itself as its word; its holder, a member
  // without a role, becomes "an agent".
  WireTask odd = task("O", "odd-state");
  odd.assignee = WireActor{"m2", "member", std::nullopt};
  WireTask ready = task("R", "not-started");
  // "released" stands second, so the search has to look past the first mark.
  ready.marks = {"report-wanted", "released"};
  ready.assignee = WireActor{"ann", "person", std::nullopt};
  // Without the mark the same state gets the other word, and "zoe", who is not among the person
  // ids, is shown by id.
  WireTask held = task("H", "not-started");
  held.assignee = WireActor{"zoe", "person", std::nullopt};
  WireTask paused = task("P", "paused");
  // The id "ann" is also a person id, but the kind is "member", so the role is shown and not
  // "you".
  paused.assignee = WireActor{"ann", "member", "ann"};
  list.tasks = {waiting, built, odd, ready, held, paused, task("C", "being-checked"),
                task("U", "ready-to-publish")};
  // One concern names its task and gets it as a prefix; the other has none and stays as it is.
  list.concerns = {{"T9", "log of x did not grow"}, {std::nullopt, "plain"}};
  const std::string board = task_board_json(false, "web", list, {"host-person-abc", "ann"}, false);
  EXPECT_EQ(board,
            R"({"repo":"web","groups":[)"
            R"({"key":"waiting","title":"Waiting for you","tasks":[)"
            R"({"id":"W","reference":"#W","title":"title W","word":"Waiting for you","who":"you","blocked":false}],"hidden":0},)"
            R"({"key":"in_progress","title":"In progress","tasks":[)"
            R"({"id":"B","reference":"#B","title":"title B","word":"Being built","who":"reviewer","blocked":true},)"
            R"({"id":"O","reference":"#O","title":"title O","word":"odd-state","who":"an agent","blocked":false},)"
            R"({"id":"C","reference":"#C","title":"title C","word":"Being checked","who":null,"blocked":false},)"
            R"({"id":"U","reference":"#U","title":"title U","word":"Ready to publish","who":null,"blocked":false}],"hidden":0},)"
            R"({"key":"not_started","title":"Not started","tasks":[)"
            R"({"id":"R","reference":"#R","title":"title R","word":"Ready to start","who":"you","blocked":false},)"
            R"({"id":"H","reference":"#H","title":"title H","word":"Not yet for the team","who":"zoe","blocked":false}],"hidden":0},)"
            R"({"key":"on_hold","title":"On hold","tasks":[)"
            R"({"id":"P","reference":"#P","title":"title P","word":"On hold","who":"ann","blocked":false}],"hidden":0},)"
            R"({"key":"done","title":"Done","tasks":[],"hidden":0})"
            R"(],"waiting":1,"concerns":["T9: log of x did not grow","plain"],"supervised":false})");
}

TEST(TaskBoard, StateWordsInGerman) {
  // "ready-to-publish" is run with released set to show that the flag changes nothing there, and
  // "Done" with a capital comes back untranslated because the match is exact.
  struct Case {
    std::string state;
    bool released;
    std::string want;
  } cases[] = {
      {"waiting-for-person", false, "Wartet auf dich"},
      {"in-progress", false, "In Arbeit"},
      {"not-started", true, "Bereit zum Start"},
      {"not-started", false, "Noch nicht f\u00fcrs Team"},
      {"paused", false, "Zur\u00fcckgestellt"},
      {"being-checked", false, "Wird gepr\u00fcft"},
      {"ready-to-publish", true, "Bereit zur Ver\u00f6ffentlichung"},
      {"done", false, "Erledigt"},
      {"Done", false, "Done"},
  };
  for (const Case& c : cases) EXPECT_EQ(task_state_word(true, c.state, c.released), c.want);
  EXPECT_EQ(who_word(true, {"x", "member", std::nullopt}, {}), "ein Agent");
  EXPECT_EQ(who_word(true, {"x", "person", std::nullopt}, {"x"}), "du");
  // An empty role still counts as a role: the word is empty, and the matching id does not turn it
  // into "du".
  EXPECT_EQ(who_word(true, {"x", "member", ""}, {"x"}), "");
}

TEST(TaskBoard, OnlyTheTwentyMostRecentDoneTasksAreShown) {
  // The three tasks added after the loop make 23 and 28 done tasks, so 3 and 8 are hidden: one
  // count just reaches the limit without them, the other is already past it.
  for (int count : {20, 25}) {
    WireList list;
    std::map<std::string, std::string> created;
    // Created in an order that is not the answer's (7 and the count share no factor).
    for (int i = 0; i < count; ++i) {
      char stamp[32];
      // For 20 tasks the days run 1, 8, 15, 2 and so on, and each day from 1 to the count comes up
      // once.
      std::snprintf(stamp, sizeof stamp, "2026-01-%02d", (i * 7) % count + 1);
      list.tasks.push_back(task("D" + std::to_string(i), "done", stamp));
      created[list.tasks.back().id] = stamp;
    }
    // Equal times keep the answer's order; a longer text after a common prefix is newer.
    list.tasks.push_back(task("tie-a", "done", "2026-02-01"));
    list.tasks.push_back(task("tie-b", "done", "2026-02-01"));
    list.tasks.push_back(task("prefix", "done", "2026-02-01T"));
    const std::string board = task_board_json(false, "web", list, {}, false);
    auto parsed = json::parse(board);
    // An assertion that ends the test, since the lines below read through the parsed value.
    ASSERT_TRUE(parsed.ok());
    // Done is the last of the five groups, hence index 4.
    const json::Value& done = parsed->find("groups")->items[4];
    const auto& items = done.find("tasks")->items;
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(done.find("hidden")->u, static_cast<uint64_t>(count + 3 - 20));
    EXPECT_EQ(items[0].find("id")->str, "prefix");
    EXPECT_EQ(items[1].find("id")->str, "tie-a");
    EXPECT_EQ(items[2].find("id")->str, "tie-b");
    for (std::size_t i = 3; i < items.size(); ++i) {
      char want[32];
      // After the three February tasks the days count down from the newest: index 3 wants day 20
      // or 25, and index 19 wants day 4 or 9.
      std::snprintf(want, sizeof want, "2026-01-%02d", count - static_cast<int>(i - 3));
      EXPECT_EQ(created[items[i].find("id")->str], want) << i;
    }
  }
}

TEST(TaskBoard, TheSupervisedLine) {
  Isolated iso;
  // Covers a comment after the value, a repeated key with a carriage return, a capital, an indent,
  // a first line that says no before one that says yes, a value with more than "yes" in it, and an
  // empty file.
  struct Case {
    std::string agents_md;
    bool want;
  } cases[] = {
      {"# Team\nsupervise: yes # nightly\n", true},
      {"supervise:supervise: yes\r\n", true},
      {"Supervise: yes\n", false},
      {" supervise: yes\n", false},
      {"supervise: no\nsupervise: yes\n", false},
      {"supervise: yes please\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so supervised has to read it afresh every time.
    testing::write_file(iso.path("AGENTS.md"), c.agents_md);
    EXPECT_EQ(supervised(iso.root()), c.want) << c.agents_md;
  }
  // A folder that is not there gives false like a file without the line.
  EXPECT_FALSE(supervised(iso.path("missing")));
}

TEST(TaskBoard, GetTasksAsksListThenWhoOnce) {
  FakeTaskProject p;
  testing::write_file(p.iso.path("projects/web/AGENTS.md"), "supervise: yes\n");
  auto context = task_context(false, system_runner(), process_env(), "web");
  ASSERT_TRUE(context.ok());
  // An answer kept from an earlier test would make call 2 a list call and upset the numbers below.
  who_cache_forget(*context);
  const std::string list =
      R"({"tasks":[{"id":"T1","reference":"#1","title":"Fix","description":"","state":"waiting-for-person",)"
      R"("created_at":"c","marks":[],"blocked_by":[],"assignee":{"id":"host-person-q","kind":"person"}}],"concerns":[]})";
  // Round one uses answer 1 for the list and 2 for "who"; round two finds the person in the cache
  // and uses only answer 3. Without the cache there would be four calls.
  p.fake.answer(1, list);
  p.fake.answer(2, R"({"actor":{"id":"host-person-q","kind":"person"}})");
  p.fake.answer(3, list);
  for (int round = 0; round < 2; ++round) {
    auto board = task_board(false, system_runner(), process_env(), "web");
    ASSERT_TRUE(board.ok()) << board.error();
    EXPECT_NE(board->find(R"("who":"you")"), std::string::npos);
    EXPECT_NE(board->find(R"("waiting":1)"), std::string::npos);
    EXPECT_NE(board->find(R"("supervised":true)"), std::string::npos);
  }
  EXPECT_EQ(p.fake.calls(), 3);
  EXPECT_EQ(p.fake.words(2), (std::vector<std::string>{"task", "who", "--json"}));
  // Leaves no cached person behind for the tests that follow.
  who_cache_forget(*context);
}

TEST(TaskBoard, AFailedWhoFailsTheBoardWithoutItsDetails) {
  FakeTaskProject p;
  auto context = task_context(false, system_runner(), process_env(), "web");
  ASSERT_TRUE(context.ok());
  who_cache_forget(*context);
  p.fake.answer(1, R"({"tasks":[],"concerns":[]})");
  // The list before it succeeds, so the failure can only come from "who".
  p.fake.answer(2, R"({"error":"cannot tell who you are"})", 1);
  auto board = task_board(false, system_runner(), process_env(), "web");
  ASSERT_FALSE(board.ok());
  // The board's error is the general sentence alone; the tool's own "cannot tell who you are" must
  // not show up in it.
  EXPECT_EQ(board.error(), "quillmere could not do this; the details say why.");
  // A failed list does not ask who.
  p.fake.reset();
  // Numbering starts again at 1 after the reset. One call in total shows that the board stopped at
  // the list.
  p.fake.answer(1, "", 1, "boom\n");
  EXPECT_FALSE(task_board(false, system_runner(), process_env(), "web").ok());
  EXPECT_EQ(p.fake.calls(), 1);
}

}  // namespace
}  // namespace qmr::app
