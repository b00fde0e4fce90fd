/*
 * Checks that a missed handover is recognised and that a finished run is worded right. The first
 * test feeds single lines to handover_missed and fresh_hint; the second passes whole outputs, made
 * from an exit code and the two streams, through restart_reply_of, which uses both. The tool's
 * lines are written out by hand, so they pin the format the code relies on.
 */
#include "app/core/members/member_restart.h"

#include <gtest/gtest.h>

#include "tests/support/app/tool_run_for_tests.h"

namespace qmr::app {
namespace {

// Ends in a space, so a case goes straight on with the project's name.
const std::string kHint = "qmr: to replace it anyway, losing its state: qmr restart ";

TEST(MemberRestart, AMissedHandoverIsTheCodedRefusalOrTheHintForThisProject) {
  struct Case {
    std::string line;
    bool missed;
    bool hint;
  };
  // shopx shows that the project is compared whole, not by its start. With two spaces before
  // --fresh the line is long enough, but the worktree between them is empty.
  const Case cases[] = {
      {R"({"refusal":{"code":"handover-missed","params":{"label":"DEV","repo":"shop"},"text":"qmr: no"}})", true, false},
      {R"({"refusal":{"code":"handover-missed","params":{"label":"DEV","repo":"shopx"},"text":"x"}})", false, false},
      {R"({"refusal":{"code":"handover-missed","params":{},"text":"x"}})", false, false},
      {R"({"refusal":{"code":"drop-unpushed","params":{"repo":"shop"},"text":"x"}})", false, false},
      {kHint + "shop shop-developer --fresh", false, true},
      {kHint + "shop another-one --fresh", false, true},  // the worktree named there is not compared
      {kHint + "shop  --fresh", false, false},
      {kHint + "shop a b --fresh", false, false},
      {kHint + "shop a\u00a0b --fresh", false, false},
      {kHint + "other a --fresh", false, false},
      {kHint + "shop a --fresh now", false, false},
  };
  // Both checks run on each line, so a coded refusal must not pass as a hint, nor a hint as a
  // refusal.
  for (const Case& c : cases) {
    EXPECT_EQ(handover_missed("shop", c.line), c.missed) << c.line;
    EXPECT_EQ(fresh_hint("shop", c.line), c.hint) << c.line;
  }
}

TEST(MemberRestart, TheReplyFindsTheRefusalWhereverItStands) {
  const std::string missed =
      R"({"refusal":{"code":"handover-missed","params":{"label":"DEV","repo":"shop"},"text":"qmr: DEV did not"}})";
  const std::string other =
      R"({"refusal":{"code":"tell-not-running","params":{"label":"DEV","repo":"shop"},"text":"qmr: not running"}})";
  const std::string asking = "asking shop-developer in shop to hand over\n";
  struct Case {
    const char* name;
    bool fresh;
    RawOutput output;
    RestartReply want;
  };
  // Standard output is read first, so the asking line is the success message and the warning goes
  // unused; in the failures the same line must not hide the refusal behind it. The silent
  // failure's blank line is trimmed away, which leaves no message.
  const Case cases[] = {
      {"done", false, ran(0, asking + "restarted DEV\n", "qmr: warning\n"), {true, "asking shop-developer in shop to hand over", false}},
      {"missed, refusal last", false, ran(1, asking, "qmr: DEV did not hand over\n" + missed + "\n"),
       {false, "It did not hand over, so nothing was restarted.", true}},
      {"missed, plain hint", false, ran(1, asking, "qmr: no\n" + kHint + "shop shop-developer --fresh\n"),
       {false, "It did not hand over, so nothing was restarted.", true}},
      {"fresh is never offered twice", true, ran(1, "", missed),
       {false, "It did not hand over, so nothing was restarted.", false}},
      {"another refusal after progress", false, ran(1, asking, other),
       {false, "DEV is not running in shop, so nothing would read this. Start it first.", false}},
      {"plain failure", false, ran(1, "", "boom\n"), {false, "quillmere could not do this.", false}},
      {"silent failure", false, ran(1, " \n", ""), {false, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    RestartReply got = restart_reply_of(false, "shop", c.fresh, c.output);
    EXPECT_EQ(got.success, c.want.success) << c.name;
    EXPECT_EQ(got.message, c.want.message) << c.name;
    EXPECT_EQ(got.fresh_offered, c.want.fresh_offered) << c.name;
  }
  // The whole string is compared, so the order of the keys counts too.
  EXPECT_EQ(restart_reply_json(restart_reply_of(true, "shop", false, ran(1, "", missed))),
            R"({"success":false,"message":"Der Agent hat nicht übergeben, deshalb wurde nichts neu gestartet.",)"
            R"("fresh_offered":true})");
}

}  // namespace
}  // namespace qmr::app
