/*
 * Checks that state names survive a round trip through parsing, that near misses are refused with
 * the full list of known names, and that two enum positions stay fixed.
 */
#include "core/task/model.h"
#include "core/task/provider.h"  // must compile on its own

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(TaskModel, ParseStateAndMarking) {
  for (TaskState s : kTaskStates) EXPECT_EQ(parse_state(state_name(s)).value(), s);
  // Pins the numeric position, so reordering the enum fails here even though names would still
  // round-trip.
  EXPECT_EQ(static_cast<int>(parse_state("done").value()), 5);
  EXPECT_EQ(static_cast<int>(parse_marking("report-wanted").value()), 1);
  const std::string known =
      "not-started, in-progress, waiting-for-person, being-checked, ready-to-publish, done, paused";
  // Wrong case, a leading space, a trailing space and nothing at all: parsing must not normalise
  // its input.
  for (const char* bad : {"Done", " done", "done ", ""}) {
    auto r = parse_state(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, TaskError::Kind::Refused);
    EXPECT_EQ(r.error().sentence, "unknown state '" + std::string(bad) + "' \u2014 known: " + known);
  }
  auto m = parse_marking("released ");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().sentence, "unknown marking 'released ' \u2014 known: released, report-wanted");
}

}  // namespace
}  // namespace qmr
