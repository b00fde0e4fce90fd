/*
 * Checks the two steps that take the words after `qmr task` to a verb: the pre-scan that sorts
 * them into words, options and flags, and the grammar that reads those into a TaskVerb. Error
 * sentences are compared in full, so a changed wording, a moved row in the verb table or a
 * different order of checks fails here. The grammar tests pass words and options straight to the
 * parser without the pre-scan, which lets them try combinations such as an empty --commit
 * directly. The last two tests hold the table itself: each verb's word and facts, and the shape of
 * the usage text.
 */
#include "core/task/grammar.h"

#include <gtest/gtest.h>

#include "core/task/front.h"

namespace qmr {
namespace {

using Words = std::vector<std::string>;

// "--repo" takes the next word as its value, while "--state=" has an empty value, which is not the
// same as none.
TEST(Prescan, OptionsFlagsAndPlainWords) {
  TaskCommandLine line = prescan_task_words(
      {"note", "--json", "--repo", "/p", "--state=", "7", "--", "--mine", "-x", ""});
  // After "--" the words "--mine" and "-x" are plain, which is also why the mine flag stays false
  // below. The empty word at the end is kept.
  EXPECT_EQ(line.words, (Words{"note", "7", "--mine", "-x", ""}));
  EXPECT_EQ(line.options, (std::vector<TaskOption>{{"--repo", "/p"}, {"--state", ""}}));
  EXPECT_TRUE(line.json);
  EXPECT_FALSE(line.mine);
  EXPECT_FALSE(line.help);
  EXPECT_EQ(line.error, std::nullopt);

  // "a=b" has no leading dash and stays one whole word. --mine becomes a flag, but --unclaimed is
  // an ordinary option without a value.
  line = prescan_task_words({"list", "--mine", "--blocked", "a=b", "--unclaimed"});
  EXPECT_TRUE(line.mine);
  EXPECT_EQ(line.words, (Words{"list", "a=b"}));
  EXPECT_EQ(line.options, (std::vector<TaskOption>{{"--blocked", std::nullopt},
                                                   {"--unclaimed", std::nullopt}}));
}

// An option that needs a value fails in two ways, each with its own sentence: nothing follows it,
// or another option does. With two unknown options the first is the one reported.
TEST(Prescan, FirstErrorIsKeptAndHelpIsStillSeen) {
  struct Case {
    Words words;
    const char* error;
  } cases[] = {
      {{"new", "t", "--description"}, "--description needs a value"},
      {{"new", "t", "--description", "--json"},
       "--description was given --json, which is another option \u2014 write "
       "--description=--json if that really is the value"},
      {{"note", "7", "-5"}, "unknown option -5"},
      {{"note", "7", "-"}, "unknown option -"},
      {{"note", "-a=b"}, "unknown option -a=b"},
      {{"list", "--blocked=yes"}, "unknown option --blocked=yes"},
      {{"list", "--bogus", "--other"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prescan_task_words(c.words).error, std::optional<std::string>(c.error));
  }
  // The scan goes on after an error, so a later -h is still seen and both are set.
  TaskCommandLine line = prescan_task_words({"--bogus", "-h"});
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.error);
}

// The defaults let a case write only the words when it has no options.
Result<TaskVerb, std::string> parse(Words words, std::vector<TaskOption> options = {},
                                    bool mine = false) {
  return parse_task_verb(words, options, mine);
}

// Cases with more than one fault fix which is told first: a note with blank id and blank text is
// told about the text, and a list with a bad state and a bad marking is told about the marking.
TEST(TaskVerbGrammar, UsageErrors) {
  struct Case {
    Words words;
    std::vector<TaskOption> options;
    bool mine;
    const char* error;
  } cases[] = {
      {{}, {}, false,
       "give a command: qmr task <list|show|new|state|note|remark|record|claim|release|submit|"
       "verdict|sync|who|supports|trunk|requests|standing|fetch|examine|take-over|diff|"
       "integrate|mark|unmark|blocked-by|unblock>"},
      {{"Show", "7"}, {}, false,
       "unknown command 'Show' \u2014 known: list, show, new, state, note, remark, record, "
       "claim, release, submit, verdict, sync, who, supports, trunk, requests, standing, fetch, "
       "examine, take-over, diff, integrate, mark, unmark, blocked-by, unblock"},
      {{"show", "7"}, {}, true, "--mine is not an option of 'qmr task show'"},
      {{"note", "7", "x"}, {{"--reason", "r"}}, false, "--reason is not an option of 'qmr task note'"},
      {{"sync", "now"}, {}, false, "usage: qmr task sync"},
      {{"show", " \t"}, {}, false, "refused: a task id cannot be empty"},
      {{"blocked-by", "7", ""}, {}, false, "refused: a task id cannot be empty"},
      {{"new", " "}, {}, false, "a task needs a title"},
      {{"note", "", " "}, {}, false, "a note needs something to say"},
      {{"remark", "7", " ", "x"}, {}, false, "a remark names the change it is about"},
      {{"remark", "7", "abc", ""}, {}, false, "a remark needs something to say"},
      {{"state", "7", "Done"}, {}, false,
       "refused: unknown state 'Done' \u2014 known: not-started, in-progress, "
       "waiting-for-person, being-checked, ready-to-publish, done, paused"},
      {{"mark", "7", "urgent"}, {}, false,
       "refused: unknown marking 'urgent' \u2014 known: released, report-wanted"},
      {{"record", "7"}, {{"--branch", "b"}, {"--commit", " "}}, false,
       "usage: qmr task record <id> --branch <branch> --commit <commit>"},
      {{"submit", "7"}, {{"--branch", "b"}}, false,
       "usage: qmr task submit <id> --branch <branch> --commit <commit> [--ask <member>]"},
      {{"submit", "7"}, {{"--branch", "b"}, {"--commit", "c"}, {"--ask", " "}}, false,
       "--ask needs the name of a member"},
      {{"verdict", " ", "approved"}, {}, false,
       "usage: qmr task verdict <request> approved [--findings <text>] | changes --reasons "
       "<text>"},
      {{"verdict", "r", "changes"}, {{"--reasons", "  "}}, false,
       "asking for changes needs --reasons: a refusal without them cannot be acted on"},
      {{"verdict", "r", "changes"}, {{"--findings", "f"}, {"--reasons", "x"}}, false,
       "asking for changes carries its reasons \u2014 write --reasons <text>"},
      {{"verdict", "r", "approved"}, {{"--reasons", "x"}}, false,
       "an approval carries findings, not reasons \u2014 write --findings <text>, or say "
       "'changes'"},
      {{"verdict", "r", "maybe"}, {}, false, "unknown verdict 'maybe' \u2014 known: approved, changes"},
      {{"standing", ""}, {}, false, "usage: qmr task standing <request>"},
      {{"integrate", "7"}, {{"--commit", ""}}, false,
       "usage: qmr task integrate <id> [--commit <commit>]"},
      {{"list"}, {{"--unclaimed", std::nullopt}}, true,
       "--mine and --unclaimed ask for opposite things: a task this actor holds is not a task "
       "nobody holds"},
      {{"list"}, {{"--blocked", std::nullopt}, {"--unblocked", std::nullopt}}, false,
       "--blocked and --unblocked ask for opposite things: a task something blocks is not a "
       "task nothing blocks"},
      {{"list"}, {{"--state", "later"}, {"--mark", "x"}}, false,
       "refused: unknown marking 'x' \u2014 known: released, report-wanted"},
      {{"list"}, {{"--since", "yesterday"}}, false,
       "--since 'yesterday' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.words, c.options, c.mine);
    // Ends the test at the first case that parses after all, before error() is asked of a success,
    // and prints the expected sentence to show which case it was.
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(TaskVerbGrammar, ParsedVerbs) {
  // --json and --repo belong to the front and pass every verb.
  auto show = parse({"show", " 7 "}, {{"--json", std::nullopt}, {"--repo", "/p"}});
  ASSERT_TRUE(show.ok());
  // The id comes back with its spaces: the grammar refuses a blank id but does not trim one.
  EXPECT_EQ(std::get<verbs::Show>(*show).id, " 7 ");

  // Mixes the two ways of reading a repeated option: both states are kept, in order, while only
  // the last --since counts.
  auto list = parse({"list"},
                    {{"--state", "done"}, {"--since", "2026-01-01T00:00:00Z"},
                     {"--state", "paused"}, {"--since", "2026-09-22T08:00:00.5+00:00"},
                     {"--unblocked", std::nullopt}},
                    true);
  ASSERT_TRUE(list.ok());
  const auto& l = std::get<verbs::List>(*list);
  EXPECT_EQ(l.filter.states, (std::vector<TaskState>{TaskState::Done, TaskState::Paused}));
  // The time is kept in one form: the half second is dropped and +00:00 is written as Z.
  EXPECT_EQ(l.filter.since, "2026-09-22T08:00:00Z");
  EXPECT_EQ(l.filter.blocked, false);
  EXPECT_TRUE(l.mine);
  // The flag goes into the verb alone; the filter's own `mine` names an actor, which the grammar
  // does not know.
  EXPECT_FALSE(l.filter.mine);

  // The spaces around the member's name must not hide the closing bracket that marks the role.
  auto submit = parse({"submit", "7"},
                      {{"--branch", "b"}, {"--commit", "c"}, {"--ask", " mini-reviewer-x (reviewer) "}});
  ASSERT_TRUE(submit.ok());
  EXPECT_EQ(std::get<verbs::Submit>(*submit).asked, (Actor{"mini-reviewer-x", "reviewer"}));
  // Empty values are enough for submit, where record would refuse them. "(reviewer)" has no id
  // before the bracket, so all of it is taken as the id and there is no role.
  submit = parse({"submit", "7"}, {{"--branch", ""}, {"--commit", ""}, {"--ask", "(reviewer)"}});
  ASSERT_TRUE(submit.ok());
  EXPECT_EQ(std::get<verbs::Submit>(*submit).asked, (Actor{"(reviewer)", std::nullopt}));

  // An approval without findings is complete, and its text is empty.
  auto approved = parse({"verdict", "r", "approved"});
  ASSERT_TRUE(approved.ok());
  EXPECT_FALSE(std::get<verbs::Verdict>(*approved).changes);
  EXPECT_EQ(std::get<verbs::Verdict>(*approved).text, "");
  auto changes = parse({"verdict", "r", "changes"}, {{"--reasons", "a"}, {"--reasons", "b"}});
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(std::get<verbs::Verdict>(*changes).text, "b");

  // blocked-by and unblock share one variant, so the word can only be right if `on` is looked at
  // on the way back.
  auto unblock = parse({"unblock", "7", "8"});
  ASSERT_TRUE(unblock.ok());
  EXPECT_FALSE(std::get<verbs::Blocked>(*unblock).on);
  EXPECT_EQ(verb_word(*unblock), "unblock");
  EXPECT_EQ(verb_word(*parse({"take-over", "7"})), "take-over");
  EXPECT_EQ(verb_word(*parse({"integrate", "7"})), "integrate");
  EXPECT_TRUE(verb_records(*parse({"note", "7", "x"})));
  // sync counts as a reader, since the table says it writes nothing of its own.
  EXPECT_FALSE(verb_records(*parse({"sync"})));
}

// Sends each verb through the parser and back to its row. A row whose predicate also matches
// another row's verb would show up as a wrong word. The expected facts are written out again here,
// not read from the table, so a new verb needs its own case: nothing compares the number of cases
// with the number of rows.
TEST(TaskVerbGrammar, EveryVerbReadsBackAsItsOwnWordAndFacts) {
  using G = VerbGroup;
  using N = VerbNeeds;
  struct Case {
    std::vector<std::string> words;
    std::vector<TaskOption> options;
    G group;
    N needs;
    bool records;
  };
  // Shared by record and submit. "c" is enough although both need a full commit id, because that
  // need is only stated in the facts and not checked by the parser.
  const std::vector<TaskOption> change = {{"--branch", "b"}, {"--commit", "c"}};
  const Case cases[] = {
      {{"list"}, {}, G::Board, N::Nothing, false},
      {{"show", "7"}, {}, G::Board, N::Nothing, false},
      {{"new", "t"}, {}, G::Board, N::Nothing, true},
      {{"state", "7", "done"}, {}, G::Board, N::Nothing, true},
      {{"note", "7", "x"}, {}, G::Board, N::Nothing, true},
      {{"remark", "7", "c", "x"}, {}, G::Board, N::Nothing, true},
      {{"record", "7"}, change, G::Change, N::FullCommit, true},
      {{"claim", "7"}, {}, G::Board, N::Nothing, true},
      {{"release", "7"}, {}, G::Board, N::Nothing, true},
      {{"submit", "7"}, change, G::Change, N::FullCommit, true},
      {{"verdict", "r", "approved"}, {}, G::Change, N::Nothing, true},
      {{"sync"}, {}, G::Board, N::Nothing, false},
      {{"who"}, {}, G::Board, N::Nothing, false},
      {{"supports"}, {}, G::Board, N::Nothing, false},
      {{"trunk"}, {}, G::Board, N::OwnBranch, false},
      {{"requests", "7"}, {}, G::Change, N::Nothing, false},
      {{"standing", "r"}, {}, G::Change, N::Nothing, false},
      {{"fetch", "r"}, {}, G::Change, N::Nothing, false},
      {{"examine", "r"}, {}, G::Change, N::Nothing, false},
      {{"take-over", "7"}, {}, G::Board, N::Nothing, true},
      {{"diff", "7"}, {}, G::Change, N::Nothing, false},
      {{"integrate", "7"}, {}, G::Change, N::Nothing, true},
      {{"mark", "7", "released"}, {}, G::Board, N::Nothing, true},
      {{"unmark", "7", "released"}, {}, G::Board, N::Nothing, true},
      {{"blocked-by", "7", "8"}, {}, G::Board, N::Nothing, true},
      {{"unblock", "7", "8"}, {}, G::Board, N::Nothing, true},
  };
  for (const Case& c : cases) {
    // Names the verb in a failure message, as the checks below are the same for each case.
    SCOPED_TRACE(c.words[0]);
    auto verb = parse_task_verb(c.words, c.options, false);
    ASSERT_TRUE(verb.ok()) << verb.error();
    EXPECT_EQ(verb_word(*verb), c.words[0]);
    EXPECT_EQ(verb_facts(*verb).group, c.group);
    EXPECT_EQ(verb_facts(*verb).needs, c.needs);
    EXPECT_EQ(verb_facts(*verb).records, c.records);
  }
}

// Fixes the start, the end and the number of lines, leaving the wording between them free. The
// start also holds list as the first row.
TEST(TaskVerbGrammar, UsageTextHasItsLines) {
  std::string_view usage = task_usage_text();
  EXPECT_TRUE(usage.starts_with("Usage:\n  qmr task list [--state <state>]"));
  EXPECT_TRUE(usage.ends_with("2 for a usage\nerror.\n"));
  // Adding or removing a line, in a verb's synopsis or in the closing text, changes this count, so
  // the number has to move with it.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 105);
}

}  // namespace
}  // namespace qmr
