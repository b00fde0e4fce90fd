/*
 * Pins the exact sentence of each listed error and the kind of TaskError it maps to, then the
 * fields of the coded refusal. The rows are built through the factories, so a value stored in the
 * wrong field shows up as a wrong sentence. A change of wording in log_error_text has to be made
 * here as well.
 */
#include "core/provider/git/log_error.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

// Shared by the errors and the expected sentences, so both sides always name the same ref.
const std::string kRef = "refs/qmr/log/studio_mac-developer-p4h2vz6r";

// The two bad_line rows take both branches of the detail: an empty one ends the sentence at the
// message, "{} x" follows a dash. The empty git message shows that nothing is put before git's own
// words.
TEST(LogError, Texts) {
  struct Case {
    LogError error;
    std::string text;
    TaskError::Kind mapped;
  } cases[] = {
      {LogError::git(""), "", TaskError::Kind::AskFailed},
      {LogError::bad_line(kRef, "events-0002.jsonl", "an empty line is not an event", "", 7),
       kRef + ":events-0002.jsonl, line 7: an empty line is not an event", TaskError::Kind::AskFailed},
      {LogError::bad_line(kRef, "events-0002.jsonl", "trailing characters at line 1 column 9", "{} x", 1),
       kRef + ":events-0002.jsonl, line 1: trailing characters at line 1 column 9 \u2014 {} x",
       TaskError::Kind::AskFailed},
      {LogError::not_actor_id("Studio-dev-x"),
       "'Studio-dev-x' is not an actor id \u2014 expected <machine>-<role>-<random>",
       TaskError::Kind::Refused},
      {LogError::foreign_event("a-b-c", "d-e-f"), "an event of 'a-b-c' cannot go into the log of 'd-e-f'",
       TaskError::Kind::Refused},
      {LogError::reserved_field("counter"),
       "an event's body cannot carry the field 'counter' \u2014 that name is the event's own",
       TaskError::Kind::Refused},
      {LogError::contended(kRef, 3),
       kRef + " moved under all 3 attempts \u2014 is a second process writing this actor's log?",
       TaskError::Kind::AskFailed},
      {LogError::write("boom"), "could not write an event: boom", TaskError::Kind::AskFailed},
      {LogError::name_not_text("abc"),
       "abc: a name in this log's tree is not text \u2014 refusing to rewrite it",
       TaskError::Kind::AskFailed},
      {LogError::ref_directory_clash(kRef, kRef + "/old"),
       kRef + " cannot be written because " + kRef +
           "/old exists \u2014 git cannot hold a ref and a directory of the same name, so that "
           "ref has to go before this log can start",
       TaskError::Kind::Refused},
      {LogError::rewritten(kRef, "x"),
       kRef + ": x \u2014 a log is only ever appended to, so what this ref holds is not the log "
              "it claims to be",
       TaskError::Kind::Refused},
      {LogError::signing_key("locked"), "the signing key: locked", TaskError::Kind::Coded},
      {LogError::not_event_file(kRef, "events-0003.jsonl", "tree"),
       kRef + ": 'events-0003.jsonl' is a tree, not a file of events \u2014 refusing to replace it",
       TaskError::Kind::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_error_text(c.error), c.text);
    TaskError mapped = signing_key_refusal(c.error);
    // The sentence is printed on failure because two differing kinds alone would not tell which
    // row they came from.
    EXPECT_EQ(mapped.kind, c.mapped) << c.text;
    EXPECT_EQ(mapped.sentence, c.text);
  }
  // The table compares only kind and sentence, so the code, text and params of the refusal are
  // checked separately here.
  TaskError coded = signing_key_refusal(LogError::signing_key("locked"));
  EXPECT_EQ(coded.refusal.code, "task-signing-key");
  EXPECT_EQ(coded.refusal.text, "the signing key: locked");
  EXPECT_TRUE(coded.refusal.params.empty());
}

}  // namespace
}  // namespace qmr
