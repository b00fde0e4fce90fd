/*
 * Checks the task list filter against one sample task and two variations of it. A table sets a
 * single part of the filter per case and names the case when it fails; a second test covers the
 * time bound, which depends on the activity text passed in and not on the task. No git or stored
 * claims are involved.
 */
#include "core/claims.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

Task sample() {
  Task t;
  t.id = "k3x9p2ab";
  t.title = "Fix the Parser";
  t.description = "it drops quotes";
  t.state = TaskState::InProgress;
  t.assignee = Actor{"mini-developer-aaaaaaaa", "developer"};
  t.marks = {Marking::ReportWanted};
  return t;
}

TEST(TaskMatchesFilter, EachPartOfTheFilter) {
  const Task held = sample();
  // The variations differ from the sample in one field each, so a changed answer can only come
  // from that field.
  Task free = sample();
  free.assignee.reset();
  Task blocked = sample();
  blocked.blocked_by = {"other"};

  struct Case {
    const char* what;
    ListFilter filter;
    const Task* task;
    bool yes;
  };
  auto with = [](auto set) {
    ListFilter f;
    set(f);
    return f;
  };
  // Listed states are alternatives, while listed markings must all be present. The blocked part
  // has three settings: absent, true and false. "Mine" compares ids alone, so a reviewer with the
  // same id still matches the developer's task.
  const Case cases[] = {
      {"empty filter", {}, &held, true},
      {"state listed",
       with([](ListFilter& f) { f.states = {TaskState::Done, TaskState::InProgress}; }), &held,
       true},
      {"state not listed", with([](ListFilter& f) { f.states = {TaskState::Done}; }), &held,
       false},
      {"unclaimed, held", with([](ListFilter& f) { f.unclaimed = true; }), &held, false},
      {"unclaimed, free", with([](ListFilter& f) { f.unclaimed = true; }), &free, true},
      {"marking present", with([](ListFilter& f) { f.marks = {Marking::ReportWanted}; }), &held,
       true},
      {"one marking missing",
       with([](ListFilter& f) { f.marks = {Marking::ReportWanted, Marking::Released}; }), &held,
       false},
      {"blocked only, unblocked", with([](ListFilter& f) { f.blocked = true; }), &held, false},
      {"blocked only, blocked", with([](ListFilter& f) { f.blocked = true; }), &blocked, true},
      {"unblocked only, blocked", with([](ListFilter& f) { f.blocked = false; }), &blocked,
       false},
      {"mine, other role same id",
       with([](ListFilter& f) { f.mine = Actor{"mini-developer-aaaaaaaa", "reviewer"}; }), &held,
       true},
      {"mine, other id", with([](ListFilter& f) { f.mine = Actor{"ann", std::nullopt}; }), &held,
       false},
      {"mine, unclaimed", with([](ListFilter& f) { f.mine = Actor{"ann", std::nullopt}; }),
       &free, false},
      {"text in title, any case", with([](ListFilter& f) { f.text = "PARSER"; }), &held, true},
      {"text in description", with([](ListFilter& f) { f.text = "quotes"; }), &held, true},
      {"text nowhere", with([](ListFilter& f) { f.text = "lexer"; }), &held, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_matches_filter(c.filter, *c.task, "2026-09-22T08:00:00Z"), c.yes) << c.what;
  }
}

// The bound is inclusive: an equal text passes, and one second earlier fails because "07:59:59"
// sorts before "08:00:00".
TEST(TaskMatchesFilter, SinceComparesTheTimeTexts) {
  ListFilter f;
  f.since = "2026-09-22T08:00:00Z";
  EXPECT_TRUE(task_matches_filter(f, sample(), "2026-09-22T08:00:00Z"));
  EXPECT_TRUE(task_matches_filter(f, sample(), "2026-09-22T08:00:01Z"));
  EXPECT_FALSE(task_matches_filter(f, sample(), "2026-09-22T07:59:59Z"));
}

}  // namespace
}  // namespace qmr
