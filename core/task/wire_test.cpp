/*
 * Compares the JSON answers and the plain text forms with literals. Most JSON checks take in the
 * whole answer, so key order, null against a missing key and escaping all count, and reordering
 * the f calls of a record checked this way fails here. The tests share only a constant actor and
 * can run in any order.
 */
#include "core/task/wire.h"

#include <gtest/gtest.h>

#include "core/task/text_forms.h"

namespace qmr {
namespace {

// Has a role, so it is written with kind "member" and, in text, with the role in brackets.
const Actor kMember{"mini-reviewer-bbbbbbbb", "reviewer"};

// One title goes through four answers and must be escaped the same way in each. The tests search
// for it instead of comparing whole answers, so the other members do not matter.
TEST(Wire, TextsAreEscapedAlike) {
  Task t;
  t.id = "k3";
  // The \x01 stands last on purpose of the syntax: a hex escape takes in every hex digit that
  // follows it, so a letter such as "a" behind it would change the character.
  t.title = "a \"b\" \\ c\nd\x01";
  // In a raw string the backslashes are plain characters, so this is the escaped form as it
  // appears in the output.
  std::string title = R"("title":"a \"b\" \\ c\nd\u0001")";
  EXPECT_NE(write_wire_task(t).find(title), std::string::npos);
  EXPECT_NE(write_wire_new(t).find(title), std::string::npos);
  EXPECT_NE(write_wire_list({t}, {}).find(title), std::string::npos);
  EXPECT_NE(write_wire_show(t, {}, {}, {}, {}, std::nullopt).find(title), std::string::npos);
}

TEST(Wire, ChangeAndReviewAnswers) {
  Change change{"dev/k3", "abc1234", "fix"};
  // The same change is asked of a member in r1 and of nobody in r2, which shows asked_of as an
  // object and as null.
  EXPECT_EQ(write_wire_requests("k3", {Request{"r1", "k3", change, kMember},
                                       Request{"r2", "k3", change, std::nullopt}}),
            R"({"id":"k3","requests":[{"id":"r1","task":"k3","change":{"branch":"dev/k3",)"
            R"("commit":"abc1234","summary":"fix"},"asked_of":{"id":"mini-reviewer-bbbbbbbb",)"
            R"("kind":"member","role":"reviewer"}},{"id":"r2","task":"k3","change":)"
            R"({"branch":"dev/k3","commit":"abc1234","summary":"fix"},"asked_of":null}]})");
  EXPECT_EQ(write_wire_fetch("r1", Fetched{change, "refs/changes/r1", true}),
            R"({"request":"r1","local_ref":"refs/changes/r1","arrived":true,"change":)"
            R"({"branch":"dev/k3","commit":"abc1234","summary":"fix"}})");
  EXPECT_EQ(write_wire_examine("/p/.worktrees/p-reviewer.examine", "abc1234"),
            R"({"examine":{"path":"/p/.worktrees/p-reviewer.examine","commit":"abc1234"}})");
  // The members not named here stay none, and their keys must be missing altogether, unlike the
  // nulls of a standing.
  EXPECT_EQ(write_outcome({.id = "k3",
                           .outcome = "submitted",
                           .request = "r1",
                           .change = wire_change(change)}),
            R"({"id":"k3","outcome":"submitted","request":"r1","change":{"branch":"dev/k3",)"
            R"("commit":"abc1234","summary":"fix"}})");
}

TEST(Wire, StandingHasTheSameKeysWhicheverItIs) {
  // Each case checks both forms of one standing. The line feed in "checks\nrunning" survives as an
  // escape in JSON but becomes a space in the text. The approval with no words, actor or time
  // gives nulls in JSON and leaves those parts out of the text.
  struct Case {
    Standing standing;
    const char* json;
    const char* text;
  } cases[] = {
      {Standing::no_verdict(),
       R"({"request":"r1","standing":"none","verdict":null,"reasons":null,"by":null,"at":null,)"
       R"("why":null})",
       "request r1: nothing has answered it yet\n"},
      {Standing::not_cleared("checks\nrunning"),
       R"({"request":"r1","standing":"none","verdict":null,"reasons":null,"by":null,"at":null,)"
       R"("why":"checks\nrunning"})",
       "request r1: not cleared yet \u2014 checks running\n"},
      {Standing::recorded(Verdict::Changes, "rename it", "r1", kMember, "2026-09-22T08:00:00Z"),
       R"({"request":"r1","standing":"recorded","verdict":"changes","reasons":"rename it",)"
       R"("by":{"id":"mini-reviewer-bbbbbbbb","kind":"member","role":"reviewer"},)"
       R"("at":"2026-09-22T08:00:00Z","why":null})",
       "request r1: changes by mini-reviewer-bbbbbbbb (reviewer) at 2026-09-22T08:00:00Z "
       "\u2014 rename it\n"},
      {Standing::recorded(Verdict::Approved, "", "r1", Actor{}, ""),
       R"({"request":"r1","standing":"recorded","verdict":"approved","reasons":null,"by":null,)"
       R"("at":null,"why":null})",
       "request r1: approved\n"},
      {Standing::unknown("the log is withheld"),
       R"({"request":"r1","standing":"unknown","verdict":null,"reasons":null,"by":null,)"
       R"("at":null,"why":"the log is withheld"})",
       "request r1: nobody can say \u2014 the log is withheld\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_wire_standing("r1", c.standing), c.json);
    EXPECT_EQ(standing_text("r1", c.standing), c.text);
  }
}

TEST(Wire, FailureAnswers) {
  EXPECT_EQ(write_error("refused: no"), R"({"error":"refused: no"})");
  // The message comes without "qmr: " while the refusal's sentence has it; the answer shows the
  // message.
  EXPECT_EQ(write_coded_error("who is asking?", make_refusal("qmr: who is asking?", "task-who-unknown")),
            R"({"error":"who is asking?","code":"task-who-unknown","params":{}})");
  // The params go in as id, holder and come out as holder, id: they are written in key order, not
  // in the order given.
  EXPECT_EQ(write_coded_error("held", make_refusal("held", "task-held-by-another",
                                                   {{"id", "7"}, {"holder", "a\"b"}})),
            R"({"error":"held","code":"task-held-by-another","params":{"holder":"a\"b","id":"7"}})");
}

TEST(TextForms, ColumnsAndCleaning) {
  Task t;
  t.reference = "#123456";
  t.state = TaskState::Done;
  t.title = "two\r\nlines";
  // The reference has 7 characters, more than its column of 5, and is kept whole with one space
  // after it. "done" gets 14 spaces of padding to reach 18, then the separating one. The carriage
  // return and the line feed each become a space, hence two in the title.
  EXPECT_EQ(task_line(t), "#123456 done               two  lines");
  // One character in two bytes: 4 spaces of padding and the separator follow, so the state begins
  // at byte 7.
  t.reference = "ü";
  // Padding counts characters, not bytes.
  EXPECT_EQ(task_line(t).substr(0, 8), "\u00fc     d");

  Change c{"b", "c1", "s"};
  EXPECT_EQ(requests_text({}), "no requests\n");
  // The line feed inside the actor's id is shown as a space too, so each request stays on one
  // line.
  EXPECT_EQ(requests_text({Request{"r1", "7", c, std::nullopt},
                           Request{"r2", "7", c, Actor{"x\ny", "reviewer"}}}),
            "r1  b @ c1  s\nr2  b @ c1  s  \u2014 asked of x y (reviewer)\n");
}

TEST(TextForms, TaskErrorsReadWithTheirKind) {
  EXPECT_EQ(task_error_text(TaskError::missing("task 7")), "not found: task 7");
  EXPECT_EQ(task_error_text(TaskError::unsupported("x")), "not supported here: x");
  EXPECT_EQ(task_error_text(TaskError::ask_failed("x")), "could not ask: x");
  EXPECT_EQ(task_error_text(TaskError::refused("x")), "refused: x");
  // A coded refusal gets no kind in front; its sentence stands alone, with its own colon
  // untouched.
  EXPECT_EQ(task_error_text(TaskError::coded(make_refusal("the signing key: gone", "c"))),
            "the signing key: gone");
  // Written in the other convention, a refusal still reads without the prefix.
  EXPECT_EQ(task_error_text(TaskError::coded(make_refusal("qmr: held", "c"))), "held");
}

}  // namespace
}  // namespace qmr
