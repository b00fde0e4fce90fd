/*
 * Runs the gate against a fake provider, with one table row for each coded refusal and one for the
 * approved case. Each row supplies the provider's answers and the expected result, and the loop
 * compares code, full sentence and parameters, so a change of wording in the gate has to be made
 * here too.
 */
#include "core/task/integrate_gate.h"

#include <gtest/gtest.h>

#include "tests/support/fake_provider.h"

namespace qmr {
namespace {

TEST(IntegrateGate, OnlyTheApprovedNewestOfferGoesIn) {
  const Change first{"feat", "c0ffee1", "Fix it"};
  const Change second{"feat", "beef222", "Fix it"};
  // The offer carries `first`, so a row that also lists `second` makes it outdated, while rows
  // with `first` alone get past the commit comparison.
  const Request offered{"req23456", "7", first, std::nullopt};
  const Actor reviewer{"m-reviewer-bbbbbbbb", "reviewer"};
  struct Case {
    std::vector<Change> changes;
    std::vector<Request> requests;
    Standing standing;
    std::string code;  // empty: the change goes in
    std::string text;
    Params params;
  };
  // Rows follow the order of the gate's checks. The first three leave the standing at its default,
  // NoVerdict, because the gate should return before asking for it; if the commit comparison were
  // dropped, the third row would get "task-not-approved-yet" instead.
  const Case cases[] = {
      {{}, {}, {}, "task-no-change",
       "task 7 has no change to integrate \u2014 offer one first (qmr task submit)", {{"id", "7"}}},
      {{first}, {}, {}, "task-not-checked",
       "task 7's change has not been checked \u2014 offer it (qmr task submit) and let another "
       "member check it first", {{"id", "7"}}},
      {{first, second}, {offered}, {}, "task-newer-change",
       "task 7 has a newer change (beef222) than the one that was checked (c0ffee1) \u2014 offer "
       "it again so it can be checked", {{"id", "7"}}},
      {{first}, {offered}, Standing::no_verdict(), "task-not-approved-yet",
       "task 7's change has not been checked yet \u2014 it goes in once another member has "
       "approved it", {{"id", "7"}}},
      {{first}, {offered}, Standing::recorded(Verdict::Changes, "no tests", "req23456", reviewer, "t"),
       "task-changes-asked",
       "the check of task 7's change asked for changes \u2014 nothing goes in until a later offer "
       "is approved", {{"id", "7"}}},
      {{first}, {offered}, Standing::not_cleared("a second approval"), "task-not-cleared",
       "task 7's change is not cleared yet: a second approval \u2014 it goes in once that is given",
       {{"id", "7"}, {"what", "a second approval"}}},
      {{first}, {offered}, Standing::unknown("a log could not be read"), "task-check-unknown",
       "nobody can say whether task 7's change was approved: a log could not be read. Find out "
       "why (qmr task standing req23456) before putting it in",
       {{"id", "7"}, {"why", "a log could not be read"}}},
      {{first}, {offered}, Standing::recorded(Verdict::Approved, "", "req23456", reviewer, "t"), "",
       "", {}},
  };
  for (const Case& c : cases) {
    // A fresh fake per row keeps one row's answers from reaching the next.
    testing::FakeProvider p;
    p.changes_list = c.changes;
    p.requests_list = c.requests;
    p.standing_answer = c.standing;
    auto gate = integrate_gate(p, "7");
    if (c.code.empty()) {
      // ASSERT_TRUE leaves the test on failure, which protects the dereference below; the rows
      // after it then do not run.
      ASSERT_TRUE(gate.ok()) << gate.error().sentence;
      EXPECT_EQ(*gate, first);
      continue;
    }
    ASSERT_FALSE(gate.ok()) << c.code;
    EXPECT_EQ(gate.error().refusal.code, c.code);
    EXPECT_EQ(gate.error().refusal.text, c.text);
    EXPECT_EQ(gate.error().refusal.params, c.params) << c.code;
  }
}

}  // namespace
}  // namespace qmr
