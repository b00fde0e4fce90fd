/*
 * Checks how a `task show` answer becomes the detail object, using hand-written JSON and no tool.
 * Each case starts from one base task, swaps single values by text, wraps the result into a whole
 * answer, reads it into a `WireShow` and, for the view, passes that to `build_task_detail`. The
 * first test pins which answers can be read at all, the second what the person then sees.
 */
#include "app/core/tasks/tasks_detail.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace qmr::app {
namespace {

const std::string kTask =
    R"({"id":"T1","reference":"T1","title":"<b>Fix</b>","description":"d\u0007","state":"in-progress",)"
    R"("author":{"id":"ann","kind":"person"},"created_at":"c","assignee":null,"marks":[],"blocked_by":[]})";

// `rest` brings its own leading comma, and the closing brace is added here. Since it is only text,
// a case can also repeat or leave out a field.
std::string show_text(const std::string& task, const std::string& rest) { return "{\"task\":" + task + rest + "}"; }

Result<WireShow, json::Error> read_show(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().text());
  if (!v) return err(v.error());
  return read_wire<WireShow>(text, *v);
}

// Swaps the value of the first `key` found in compact JSON. The key must be there, and `value` is
// raw JSON, so a string brings its own quotes. For `assignee` the replaced range runs from the `n`
// of `null` up to the comma after it.
std::string with(std::string task, const std::string& key, const std::string& value) {
  const std::string from = "\"" + key + "\":";
  std::size_t at = task.find(from) + from.size();
  std::size_t end = task.find_first_of(",}", at);
  // A list has commas of its own: `["a","b"]` would end after `"a"`. The first closing bracket
  // serves instead, which holds as long as nothing is nested inside.
  if (task[at] == '[' || task[at] == '{') end = task.find_first_of("]}", at) + 1;
  return task.replace(at, end - at, value);
}

TEST(TaskDetail, WhatTheShowAnswerMustHold) {
  struct Case {
    std::string rest;
    std::string fault;  // empty: readable
  } cases[] = {
      {R"(,"claim":{"held_by":null},"changes":[],"notes":[],"concerns":[],"moves":[])", ""},
      {R"(,"claim":{},"notes":[],"concerns":[],"moves":null)", ""},
      {R"(,"claim":null,"notes":[],"concerns":[])", "invalid type: null, expected struct WireClaim"},
      {R"(,"claim":{},"concerns":[])", "missing field `notes`"},
      {R"(,"claim":{},"notes":[],"concerns":[],"changes":null)", "invalid type: null, expected a sequence"},
      {R"(,"claim":{},"notes":[],"concerns":null)", "invalid type: null, expected a sequence"},
      {R"(,"claim":{},"notes":[],"concerns":[],"notes":[])", "duplicate field `notes`"},
  };
  for (const Case& c : cases) {
    auto show = read_show(show_text(kTask, c.rest));
    if (c.fault.empty()) {
      EXPECT_TRUE(show.ok()) << c.rest << ": " << show.error().text();
    } else {
      ASSERT_FALSE(show.ok()) << c.rest;
      EXPECT_EQ(show.error().message, c.fault) << c.rest;
    }
  }
}

TEST(TaskDetail, TheView) {
  const std::string member = R"({"id":"m-dev","kind":"member","role":"developer"})";
  const std::string ann = R"({"id":"ann","kind":"person"})";
  auto detail = [&](const std::string& task, const std::string& claim, const std::vector<std::string>& ids,
                    const std::string& extra = "") {
    auto show = read_show(show_text(task, R"(,"claim":{"held_by":)" + claim + R"(},"notes":[],"concerns":[])" + extra));
    // A lambda that returns a value cannot use a fatal `ASSERT`, so an unreadable answer yields an
    // empty string, which `field` then turns into `?`.
    EXPECT_TRUE(show.ok());
    return show.ok() ? build_task_detail(false, *show, ids) : std::string();
  };
  // Answers the value as JSON text, so a string keeps its quotes and a missing key (`?`) stays
  // apart from a real `null`.
  auto field = [](const std::string& view, const std::string& key) {
    auto v = json::parse(view);
    return v.ok() && v->find(key) ? json::write(*v->find(key)) : std::string("?");
  };

  // The claim's holder counts before the assignee; a member is never the person.
  const std::string assigned = with(kTask, "assignee", ann);
  EXPECT_EQ(field(detail(kTask, "null", {"ann"}), "who"), "null");
  EXPECT_EQ(field(detail(kTask, "null", {"ann"}), "yours"), "false");
  EXPECT_EQ(field(detail(assigned, "null", {"ann"}), "who"), "\"you\"");
  EXPECT_EQ(field(detail(assigned, "null", {"ann"}), "yours"), "true");
  // Being a person is not enough: the id has to be among the person's ids.
  EXPECT_EQ(field(detail(assigned, "null", {}), "yours"), "false");
  EXPECT_EQ(field(detail(assigned, member, {"ann"}), "who"), "\"developer\"");
  EXPECT_EQ(field(detail(kTask, member, {"m-dev"}), "yours"), "false");
  EXPECT_EQ(field(detail(kTask, R"({"id":"x","kind":"member"})", {}), "who"), "\"an agent\"");

  EXPECT_EQ(field(detail(with(kTask, "marks", R"(["Released"])"), "null", {}), "released"), "false");
  const std::string ready = with(with(kTask, "marks", R"(["report-wanted","released"])"), "state", "\"not-started\"");
  EXPECT_EQ(field(detail(ready, "null", {}), "released"), "true");
  EXPECT_EQ(field(detail(ready, "null", {}), "word"), "\"Ready to start\"");
  // A task that waits for others names them, with the titles the board knows.
  WireTask other;
  other.id = "T7";
  other.reference = "#7";
  other.title = "Make the <parser>";
  const std::string blocked = with(ready, "blocked_by", R"(["T7","T9"])");
  auto blocked_detail = [&](const std::vector<WireTask>& board, bool german = false) {
    auto show = read_show(show_text(blocked, R"(,"claim":{"held_by":null},"notes":[],"concerns":[])"));
    return show.ok() ? build_task_detail(german, *show, {}, board) : std::string();
  };
  EXPECT_EQ(field(blocked_detail({other}), "word"), "\"Waiting for another task\"");
  // T7 is on the board and gets its reference and title from there; T9 is not, so its id doubles
  // as the reference and the title stays null.
  EXPECT_EQ(field(blocked_detail({other}), "blocked_by"),
            R"([{"id":"T7","reference":"#7","title":"Make the <parser>"},{"id":"T9","reference":"T9","title":null}])");
  EXPECT_EQ(field(blocked_detail({}), "blocked_by"),
            R"([{"id":"T7","reference":"T7","title":null},{"id":"T9","reference":"T9","title":null}])");
  EXPECT_EQ(field(blocked_detail({}, true), "word"), "\"Wartet auf eine andere Aufgabe\"");
  // Not yet released, or already being built: its own state says more.
  EXPECT_EQ(field(detail(with(kTask, "blocked_by", R"(["T7"])"), "null", {}), "word"), "\"Being built\"");
  EXPECT_EQ(field(detail(with(kTask, "blocked_by", R"(["T7"])"), "null", {}), "blocked_by"),
            R"([{"id":"T7","reference":"T7","title":null}])");

  // One trailing space makes it another state, so neither the flag nor the question appears.
  const std::string almost = with(kTask, "state", "\"waiting-for-person \"");
  EXPECT_EQ(field(detail(almost, "null", {}), "waiting"), "false");
  EXPECT_EQ(field(detail(almost, "null", {}), "question"), "null");

  // The last entry of the list counts as the newest change: `bb`, not `aa`.
  EXPECT_EQ(field(detail(kTask, "null", {}, R"(,"changes":[{"commit":"aa"},{"commit":"bb","branch":"x"}])"), "change"),
            "\"bb\"");

  // A waiting task, whole: notes, question, concerns; texts pass as they are.
  const std::string waiting = with(kTask, "state", "\"waiting-for-person\"");
  auto show = read_show(show_text(
      waiting, R"(,"claim":{"held_by":null},"changes":[],"notes":[{"author":)" + member +
                   R"(,"written_at":"w1","text":"Which?\nOptions\n1. <i>x</i>\n2. y"}],"concerns":[{"about":"T9","message":"m"},{"about":null,"message":"n"}],)"
                   R"("moves":[{"by":)" + member + R"(,"state":"waiting-for-person","reason":" why "}])"));
  ASSERT_TRUE(show.ok()) << show.error().text();
  // The whole text is compared, so key order counts too. The reason ` why ` loses its blanks, the
  // line `Options` splits the note into lead and choices, and a concern without a task is its bare
  // message. The `Chosen:` answers stay English although the view is German.
  EXPECT_EQ(build_task_detail(true, *show, {"ann"}),
            R"({"id":"T1","reference":"T1","title":"<b>Fix</b>","description":"d\u0007","state":"waiting-for-person",)"
            R"("word":"Wartet auf dich","blocked_by":[],"who":null,"yours":false,"released":false,"waiting":true,)"
            R"("notes":[{"who":"developer","written_at":"w1","text":"Which?\nOptions\n1. <i>x</i>\n2. y"}],)"
            R"("question":{"reason":"why","note":{"who":"developer","written_at":"w1","text":"Which?\nOptions\n1. <i>x</i>\n2. y"},)"
            R"("choices":{"lead":"Which?","choices":[{"key":"1","label":"<i>x</i>","reversible":null,"recommended":false,)"
            R"("answer":"Chosen: 1 — <i>x</i>"},{"key":"2","label":"y","reversible":null,"recommended":false,)"
            R"("answer":"Chosen: 2 — y"}],"why":null}},"concerns":["T9: m","n"],"change":null})");
}

}  // namespace
}  // namespace qmr::app
