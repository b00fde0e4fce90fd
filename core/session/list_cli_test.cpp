/*
 * Pins the exact text of the table and of the JSON for members built by hand, so no tmux, git or
 * du is needed. Each test keeps changing one sample member, so a later expectation depends on the
 * assignments before it.
 */
#include "core/session/list_cli.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qmr {
namespace {

// A live, working member whose optional fields are unset, which the JSON test expects to see as
// null.
Member sample() {
  Member m;
  m.repo = "app";
  m.name = "app-developer-2";
  m.label = "DEV\u00B72";
  m.role = "developer";
  m.suffix = "2";
  m.branch = "app-developer-2";
  m.worktree = "/p/app/.worktrees/app-developer-2";
  m.window = WindowSeen::Live;
  m.state = SessionState::Working;
  return m;
}

TEST(ListTable, ColumnsCountCharactersAndNeverCut) {
  Member m = sample();
  // The label is 5 characters but 6 bytes. Padding to 16 adds 11 spaces and the separator makes
  // 12; padding by bytes would give one fewer.
  EXPECT_EQ(table_line(m, "\u2014", false),
            "  DEV\u00B72            app-developer-2          app-developer-2             \u2014"
            "   working\n");
  // At 22 characters the label overflows its column of 16, and must stay whole with just the
  // separator after it.
  m.label = "A-LABEL-LONGER-THAN-16";
  m.state = SessionState::Stuck;
  m.reason = StateReason::Limit;
  m.until = "17:00";
  m.left_for_a_person = true;
  EXPECT_EQ(table_line(m, "1.2G", true),
            "  A-LABEL-LONGER-THAN-16 app-developer-2          app-developer-2          1.2G"
            "   stuck: limit until 17:00 (restarted once; left for a person)  asked for "
            "permission\n");
  m.until.reset();
  m.reason = StateReason::Stopped;
  m.left_for_a_person = false;
  EXPECT_EQ(state_column(m), "stuck: stopped");
}

TEST(ListJson, KeysSortedAndAbsentValuesNull) {
  Member m = sample();
  m.window = WindowSeen::Unanswered;
  m.state = SessionState::Unknown;
  EXPECT_EQ(members_json({m}),
            "{\"members\":[{\"branch\":\"app-developer-2\",\"cpu\":null,\"holds\":null,"
            "\"label\":\"DEV\u00B72\",\"last_refused\":null,\"left_for_a_person\":false,"
            "\"name\":\"app-developer-2\",\"reason\":null,\"refused\":0,\"repo\":\"app\","
            "\"role\":\"developer\",\"silent_seconds\":null,\"state\":\"unknown\",\"until\":null,"
            "\"window\":null,\"worktree\":\"/p/app/.worktrees/app-developer-2\"}]}");

  m.window = WindowSeen::Live;
  m.cpu = 2.5;
  m.silent_seconds = 61;
  // The quote inside the second id checks escaping. Only ids are written, so the task states must
  // not appear.
  m.holds = std::vector<HeldTask>{{"a7", "in-progress"}, {"b\"2", "done"}};
  m.state = SessionState::Stuck;
  m.reason = StateReason::Login;
  m.refused = 3;
  m.last_refused = "rm -rf x";
  m.left_for_a_person = true;
  std::string json = members_json({m});
  for (const char* part : {"\"cpu\":2.5", "\"holds\":[\"a7\",\"b\\\"2\"]", "\"reason\":\"login\"",
                           "\"refused\":3", "\"last_refused\":\"rm -rf x\"",
                           "\"left_for_a_person\":true", "\"silent_seconds\":61", "\"window\":true"})
    EXPECT_NE(json.find(part), std::string::npos) << part;

  // NaN must turn into null where 2.5 was written before, and an absent window into false, not
  // null.
  m.cpu = std::nan("");
  m.window = WindowSeen::Absent;
  json = members_json({m});
  EXPECT_NE(json.find("\"cpu\":null"), std::string::npos);
  EXPECT_NE(json.find("\"window\":false"), std::string::npos);
  EXPECT_EQ(members_json({}), "{\"members\":[]}");
}

}  // namespace
}  // namespace qmr
