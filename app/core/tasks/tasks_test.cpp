/*
 * Exercises the way from a project name to a readable answer: finding the folder and the person's
 * name, running a verb of the tool, wording its failures, and reading its JSON into records.
 * `FakeTaskProject` gives a project folder and a fake tool whose answers are scripted by call
 * number, so a test's numbers must follow the order of its calls. Limits, language and actor
 * travel in the `TaskContext`, which tests copy or change to vary one of them. The remembered
 * person id lives outside that context, so the test that relies on it clears it before and after.
 */
#include "app/core/tasks/tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/app/environment_for_tests.h"
#include "app/core/texts/i18n.h"
#include "tests/support/app/task_project_for_tests.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;
using testing::Isolated;
using testing::ScopedEnv;

TEST(TaskContext, FindsTheProjectAndThePerson) {
  FakeTaskProject b;
  TaskContext c = b.context();
  EXPECT_EQ(c.folder, b.iso.path("projects") + "/web");
  EXPECT_EQ(c.tool, b.fake.path());
  EXPECT_EQ(c.actor, "ann");
  EXPECT_EQ(c.read_limit, 20s);
  EXPECT_EQ(c.write_limit, 60s);

  // A worktree's .git is a file, and counts.
  testing::make_dirs(b.iso.path("projects/wt"));
  testing::write_file(b.iso.path("projects/wt/.git"), "gitdir: elsewhere\n");
  EXPECT_TRUE(task_context(false, system_runner(), process_env(), "wt").ok());

  // The link's target does not exist, so `stale` has an entry in the projects folder but nothing
  // behind it; it is refused like a name that is not there at all.
  ASSERT_EQ(symlink(b.iso.path("gone").c_str(), b.iso.path("projects/stale").c_str()), 0);
  const std::string projects = b.iso.path("projects");
  struct Case {
    std::string name;
    std::string en;
    std::string de;
  } cases[] = {
      {"stale", "stale is not a project in " + projects, "stale ist kein Projekt in " + projects},
      {"nothing", "nothing is not a project in " + projects,
       "nothing ist kein Projekt in " + projects},
      {"a/b", "repository contains '/', which is not allowed \u2014 only letters, digits, '-', '_' and '.'",
       "Der Projektname enth\u00e4lt '/', das ist nicht erlaubt \u2013 nur Buchstaben, Ziffern, "
       "\u201e-\u201c, \u201e_\u201c und \u201e.\u201c"},
      {"-x", "repository must not start with a dash: \"-x\"",
       "Der Projektname darf nicht mit einem Bindestrich beginnen: \"-x\""},
      {"supervise", "repository must not be one of quillmere's command words: \"supervise\"",
       "Der Projektname darf keines der Befehlsw\u00f6rter von quillmere sein: \"supervise\""},
  };
  // The test makes no folder for the last three names either, yet their refusals speak of the name
  // itself: its rules are checked before the folder is looked for.
  for (const Case& c : cases) {
    for (bool german : {false, true}) {
      auto got = task_context(german, system_runner(), process_env(), c.name);
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), german ? c.de : c.en);
    }
  }
}

TEST(TaskContext, WithoutAnyHomeThereIsNowhereForProjects) {
  // An empty environment rather than the process's own, so no home variable can be found and the
  // refusal speaks of the home folder, not of `web`.
  const AppEnvironment none(Environment{});
  auto en = task_context(false, system_runner(), none, "web");
  ASSERT_FALSE(en.ok());
  EXPECT_EQ(en.error(),
            "quillmere cannot find a home folder for this user, so it has nowhere to keep your "
            "projects \u2014 start it from your normal user account");
  EXPECT_EQ(task_context(true, system_runner(), none, "web").error(),
            "quillmere findet f\u00fcr diesen Benutzer keinen Benutzerordner und hat deshalb "
            "keinen Platz f\u00fcr deine Projekte \u2013 starte es mit deinem normalen "
            "Benutzerkonto.");
}

TEST(TaskContext, ThePersonsActorName) {
  struct Case {
    std::optional<std::string> qmr_actor, user, username;
    std::optional<std::string> want;
  } cases[] = {
      {"  ann ", "bob", "Carl Dee", "ann"},
      {"   ", "bob", std::nullopt, "bob"},
      {std::nullopt, std::nullopt, "  Carl  Dee \u3000", "Carl-Dee"},
      {std::nullopt, " ", "   ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (auto& [name, value] : {std::pair{"QMR_ACTOR", c.qmr_actor}, std::pair{"USER", c.user},
                                std::pair{"USERNAME", c.username}})
      if (value) vars.emplace_back(name, *value);
    EXPECT_EQ(person_actor(AppEnvironment(Environment(vars))), c.want);
  }
}

TEST(TaskRunner, RunsTheVerbInTheProjectAsThePerson) {
  FakeTaskProject b;
  TaskContext c = b.context();
  b.fake.answer(1, "  {\"a\": 1}\n");
  auto answer = run_task_verb(c, "show", {"T1", "--", "-x"});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->text, "{\"a\": 1}");
  // `--json` goes ahead of the caller's words, because an option after `--` would by convention be
  // taken as a plain word.
  EXPECT_EQ(b.fake.words(1), (std::vector<std::string>{"task", "show", "--json", "T1", "--", "-x"}));
  EXPECT_EQ(b.fake.seen(1), "pwd=" + c.folder + "\nQMR_BIN=" + b.fake.path() +
                                "\nQMR_WORKTREE=<unset>\nQMR_ROLE=<unset>\nQMR_ACTOR=ann\n"
                                "KEEP_ME=<unset>\n");

  // Without an actor the variable is left as the app has it.
  c.actor.reset();
  ScopedEnv keep({{"QMR_ACTOR", "inherited"}});
  b.fake.answer(2, "[]");
  ASSERT_TRUE(run_task_verb(c, "list", {}).ok());
  EXPECT_NE(b.fake.seen(2).find("QMR_ACTOR=inherited\n"), std::string::npos);
}

TEST(TaskRunner, FailureTexts) {
  FakeTaskProject b;
  TaskContext c = b.context();
  // The number `n` in the coded refusal below is dropped, so the expected sentence is built from
  // `path` alone.
  const TextParams path_only = {{"path", "/p"}};
  const std::string coded_en = refusal_text(false, "list-not-a-repository", path_only);
  const std::string coded_de = refusal_text(true, "list-not-a-repository", path_only);
  // Makes sure the code has a sentence of its own; with the generic one on both sides the coded
  // case would prove nothing.
  ASSERT_NE(coded_en, generic_refusal(false));
  // Exit code 0 still fails when the output is not one whole JSON value. Otherwise the reason is
  // taken from `error` in the output, then from the first line of stderr that is not blank, here
  // `qmr: no board here` without its `\r`, and last comes a plain sentence with the verb. A `code`
  // that is not a string, such as 7, counts as none. The reason sits between `\x01` and `\x02`,
  // where `clean_task_text` finds it.
  struct Case {
    std::string verb;
    std::string out;
    int code;
    std::string err;
    std::string en;
    std::string de;
  } cases[] = {
      {"list", "", 0, "", "the tasks answered something unreadable (list)",
       "Die Aufgaben haben etwas Unlesbares geantwortet (list)"},
      {"list", "{} trailing", 0, "", "the tasks answered something unreadable (list)",
       "Die Aufgaben haben etwas Unlesbares geantwortet (list)"},
      // A coded refusal is the app's own sentence; only its text parameters count, and
      // its English sentence is not used.
      {"show",
       "{\"error\":\"x\",\"code\":\"list-not-a-repository\",\"params\":{\"n\":5,\"path\":\"/p\"}}", 1,
       "", coded_en, coded_de},
      {"show", "{\"error\":\"  the board is gone  \",\"code\":7}", 1, "",
       "quillmere could not do this; the details say why.\x01the board is gone\x02",
       "quillmere konnte das nicht ausf\u00fchren; die Details sagen, warum.\x01the board is gone\x02"},
      // A reason that only points at files the person cannot act on gives no details hint.
      {"note", "{\"error\":\"see docs/tasks.md\"}", 1, "",
       "quillmere could not do this.\x01see docs/tasks.md\x02",
       "quillmere konnte das nicht ausf\u00fchren.\x01see docs/tasks.md\x02"},
      {"show", "not json", 1, "\n   \nqmr: no board here\r\nsecond\n",
       "quillmere could not do this; the details say why.\x01qmr: no board here\x02",
       "quillmere konnte das nicht ausf\u00fchren; die Details sagen, warum.\x01qmr: no board here\x02"},
      {"show", "", 2, " \n\t\n", "the tasks could not be handled (show)",
       "Die Aufgaben lie\u00dfen sich nicht bearbeiten (show)"},
  };
  for (const Case& k : cases) {
    for (bool german : {false, true}) {
      b.fake.reset();
      b.fake.answer(1, k.out, k.code, k.err);
      TaskContext worded = c;
      worded.german = german;
      auto got = run_task_verb(worded, k.verb, {});
      ASSERT_FALSE(got.ok()) << k.out;
      EXPECT_EQ(got.error(), german ? k.de : k.en) << k.out;
    }
  }
}

TEST(TaskRunner, ReadingAndWritingVerbsHaveTheirOwnLimits) {
  FakeTaskProject b;
  TaskContext c = b.context();
  // Both limits are shorter than the scripted sleeps, and they differ so that the text shows which
  // one applied: 200 ms for the reading `diff`, 300 ms for the writing `sync`. Only the write adds
  // the warning, since a tool that ran out of time may already have changed the board.
  c.read_limit = 200ms;
  c.write_limit = 300ms;
  b.fake.sleep(1, "5");
  b.fake.sleep(2, "5");
  auto read = run_task_verb(c, "diff", {"T1"});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "no answer within 200 ms");
  auto write = run_task_verb(c, "sync", {});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(),
            "no answer within 300 ms \u2014 it may have been written anyway, so look before "
            "trying again");
}

TEST(TaskRunner, AFailedReadForgetsWhoThePersonIs) {
  FakeTaskProject b;
  TaskContext c = b.context();
  who_cache_forget(c);
  b.fake.answer(1, "{\"actor\":{\"id\":\"host-person-x\",\"kind\":\"person\"}}");
  auto ids = task_who(c);
  ASSERT_TRUE(ids.ok()) << ids.error();
  // The id the tool reports comes first, then the context's own actor.
  EXPECT_EQ(*ids, (std::vector<std::string>{"host-person-x", "ann"}));
  // Answered from memory; an equal folder spelled with extra slashes is the same key.
  TaskContext spelled = c;
  spelled.folder = b.iso.path("projects") + "//web/";
  ASSERT_TRUE(task_who(spelled).ok());
  EXPECT_EQ(b.fake.calls(), 1);
  // The actor belongs to the key as well: the same folder under `bob` finds nothing.
  TaskContext other_actor = c;
  other_actor.actor = "bob";
  EXPECT_EQ(who_cache_lookup(other_actor), std::nullopt);

  // A failed write leaves the memory alone; a failed read drops it.
  b.fake.answer(2, "{\"error\":\"no\"}", 1);
  EXPECT_FALSE(run_task_verb(c, "note", {"T1", "--", "hi"}).ok());
  EXPECT_EQ(who_cache_lookup(c), "host-person-x");
  b.fake.answer(3, "{\"error\":\"no\"}", 1);
  EXPECT_FALSE(run_task_verb(c, "show", {"T1"}).ok());
  EXPECT_EQ(who_cache_lookup(c), std::nullopt);
  b.fake.answer(4, "{\"actor\":{\"id\":\"ann\",\"kind\":\"person\"}}");
  ids = task_who(c);
  ASSERT_TRUE(ids.ok());
  // Calls 1 to 4 are who, note, show and who again, so the last id was asked afresh and not
  // remembered.
  EXPECT_EQ(b.fake.calls(), 4);
  // Equal ids are both kept.
  EXPECT_EQ(*ids, (std::vector<std::string>{"ann", "ann"}));
  who_cache_forget(c);
}

// The length limit is 64 characters: 64 pass, 65 are refused, and so is an empty id. A leading
// dash is refused too, as the tool could take such an id for an option; further in, a dash is
// fine.
TEST(TaskRunner, TaskIds) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"-T1", false},
      {"T-1.b_2", true},
      {"T\u00e41", false},
      {"T 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!check_task_id(false, c.id).has_value(), c.ok) << c.id;
  EXPECT_EQ(check_task_id(false, "a b"), "'a b' is not a task id");
  EXPECT_EQ(check_task_id(true, "a b"), "\u201ea b\u201c ist keine Aufgaben-ID");
}

TEST(TaskRunner, CleanTextTakesTheDetailsOut) {
  // Details stand between `\x01` and `\x02`; a part never closed runs to the end, and a `\x02`
  // without a start is plain text. Several parts are joined by a line break, and lines that only
  // point at a file under docs are dropped, so details with nothing else become none. The fifth
  // literal is split after `\x02` because a hex escape takes every hex digit that follows and
  // would swallow the `b`.
  struct Case {
    std::string text;
    std::string message;
    std::optional<std::string> details;
  } cases[] = {
      {"plain", "plain", std::nullopt},
      {"one \x01why it failed\x02 two", "one  two", "why it failed"},
      {"cut \x01never closed", "cut ", "never closed"},
      {"stray \x02 kept", "stray \x02 kept", std::nullopt},
      {"a\x01see docs/x.md\nreal reason\x02" "b\x01second\x02", "ab", "real reason\nsecond"},
      {"a\x01see docs/x\x02", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    CleanText got = clean_task_text(c.text);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.details, c.details);
  }
}

// Reads a record from JSON text with one of the readers, answering "ok" or the fault.
template <class Read>
std::string read_with(Read read, std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto r = read(text, *v);
  return r.ok() ? "ok" : r.error().text();
}

TEST(TaskReaders, TheRecordsAreReadStrictly) {
  // The closing brace is left off so that a case can add fields or just close it. The author is
  // missing and the state is an unknown one, and the record is still read.
  const std::string task =
      R"({"id":"T1","reference":"#1","title":"t","description":"d","state":"odd-state",)"
      R"("created_at":"2026-01-01","marks":[],"blocked_by":[])";
  // A record may come as an object, where unknown fields are skipped, or as a list of values in
  // field order, which must have the exact number: ten for a task. Columns count from 1 and point
  // to where the fault shows: `{"tasks":[]}` is 12 characters long, and the missing `concerns` is
  // noticed at its closing brace, column 12.
  struct Case {
    std::string what;
    std::string text;
    std::string want;
  } cases[] = {
      {"list", R"({"tasks":[],"concerns":[],"extra":{"x":[1]}})", "ok"},
      {"list", R"({"tasks":[]})", "missing field `concerns` at line 1 column 12"},
      {"list", R"({"tasks":[],"concerns":[],"tasks":[]})", "duplicate field `tasks` at line 1 column 33"},
      {"list", R"([[],[]])", "ok"},
      {"list", R"([[],[],[]])", "trailing characters at line 1 column 7"},
      {"list", R"("x")", "invalid type: string \"x\", expected struct WireList at line 1 column 3"},
      {"list", R"({"tasks":{},"concerns":[]})", "invalid type: map, expected a sequence at line 1 column 9"},
      {"task", task + "}", "ok"},
      {"task", task + R"(,"assignee":null})", "ok"},
      {"task", task + R"(,"assignee":{"id":"a","kind":"member"}})", "ok"},
      {"task", task + R"(,"assignee":{"id":"a"}})", "missing field `kind` at line 1 column 152"},
      {"task",
       R"({"id":"T1","reference":"#1","title":"t","description":"d","state":"s","created_at":"c","marks":null,"blocked_by":[]})",
       "invalid type: null, expected a sequence at line 1 column 99"},
      {"task", R"(["T1","#1","t","d","s",{"id":"a","kind":"person"},"c",null,[],[]])", "ok"},
      {"task", R"(["T1","#1","t","d","s",{"id":"a","kind":"person"},"c",null,[]])",
       "invalid length 9, expected struct WireTask with 10 elements at line 1 column 62"},
      {"task", R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"concern", R"({"about":null,"message":"m"})", "ok"},
      {"concern", R"({"about":"T1"})", "missing field `message` at line 1 column 14"},
      {"actor", R"({"id":"x","kind":"person"})", "ok"},
      {"actor", R"({"id":"x","role":"dev"})", "missing field `kind` at line 1 column 23"},
      {"who", R"({"actor":{"id":"x","kind":"person"}})", "ok"},
      {"who", R"({})", "missing field `actor` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    // A `what` that matches no reader leaves `got` empty, which equals no `want`, so a misspelled
    // one fails.
    std::string got;
    if (c.what == "list") got = read_with(read_wire<WireList>, c.text);
    if (c.what == "task") got = read_with(read_wire<WireTask>, c.text);
    if (c.what == "concern") got = read_with(read_wire<WireConcern>, c.text);
    if (c.what == "actor") got = read_with(read_wire<WireActor>, c.text);
    if (c.what == "who") got = read_with(read_wire_who, c.text);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(TaskReaders, FieldsAsRead) {
  // The task is given by position and the concerns by name. Counting from 0, the state is value 4,
  // the assignee 7, the marks 8 and the blockers 9.
  const std::string text =
      R"({"tasks":[["T1","#1","t","d","done",{"id":"a","kind":"person"},"c",{"id":"m","kind":"member","role":"reviewer"},)"
      R"(["released"],["T0"]]],)"
      R"("concerns":[{"message":"m","about":"T1"},{"message":"n"}]})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  auto list = read_wire<WireList>(text, *v);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->tasks.size(), 1u);
  const WireTask& t = list->tasks[0];
  EXPECT_EQ(t.state, "done");
  EXPECT_EQ(t.marks, std::vector<std::string>{"released"});
  EXPECT_EQ(t.blocked_by, std::vector<std::string>{"T0"});
  ASSERT_TRUE(t.assignee.has_value());
  EXPECT_EQ(t.assignee->role, "reviewer");
  ASSERT_EQ(list->concerns.size(), 2u);
  EXPECT_EQ(list->concerns[0].about, "T1");
  EXPECT_EQ(list->concerns[1].about, std::nullopt);
}

TEST(TaskReaders, AnUnreadableListAnswerNamesTheVerb) {
  FakeTaskProject b;
  // The answer is sound JSON, so the runner lets it through and only the record reader objects.
  // The fault after the colon stays English even in the German sentence.
  b.fake.answer(1, R"({"tasks":[]})");
  auto list = read_task_list(b.context());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "could not read the tasks' answer (list): missing field `concerns` at line 1 column 12");
  b.fake.answer(2, R"({"tasks":[]})");
  EXPECT_EQ(read_task_list(b.context(true)).error(),
            "Die Antwort der Aufgaben (list) lie\u00df sich nicht lesen: missing field `concerns` at line 1 column 12");
}

}  // namespace
}  // namespace qmr::app
