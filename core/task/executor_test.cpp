/*
 * Runs verbs through execute_task_verb against a fake provider and compares the text, JSON, exit
 * status and provider calls exactly. A test sets the fake's canned answers, runs a verb with the
 * fixture's run() or answer(), and then reads the fake's `calls`. That list grows from run to run,
 * so it is cleared before a sequence that is to be compared. An entry in `failing` makes the
 * operation of that name return the given error. No process is meant to start, and the fixture's
 * runner reports a test failure if one does.
 */
#include "core/task/executor.h"

#include <gtest/gtest.h>

#include "core/task/text_forms.h"
#include "tests/support/fake_provider.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::FakeProvider;

// An actor without a role is a person, and one with a role is a member; the executor tells them
// apart by that alone.
const Actor kPerson{"ann", std::nullopt};
const Actor kMember{"mini-developer-aaaaaaaa", "developer"};

// Fills in what the tests vary and fixes author and creation time, so expected texts can spell
// them out. Fields not set here keep their defaults; the state then prints as not-started.
Task task(std::string id, std::string reference, std::string title) {
  Task t;
  t.id = std::move(id);
  t.reference = std::move(reference);
  t.title = std::move(title);
  t.author = kPerson;
  t.created_at = "2026-09-20T10:00:00Z";
  return t;
}

class Executor : public ::testing::Test {
 protected:
  // The checkout is /srv/p, which is not below a .worktrees folder. The examine test depends on
  // that for its last case.
  Result<TaskAnswer, TaskError> run(const TaskVerb& verb, bool json, const Actor& actor = kPerson) {
    return execute_task_verb(CheckoutContext{"/srv/p", ctx_}, provider_, actor, verb, json);
  }
  // For verbs that should succeed. On an error it records a failure with the error's sentence and
  // returns an empty answer, so the test goes on to its next check without reading a value that is
  // not there.
  TaskAnswer answer(const TaskVerb& verb, bool json, const Actor& actor = kPerson) {
    auto a = run(verb, json, actor);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().sentence);
    return a.ok() ? a.value() : TaskAnswer{};
  }
  testing::ScriptedRunner runner_{[](const testing::RunCall&) -> Result<RawOutput, RunError> {
    ADD_FAILURE() << "the board verbs run nothing";
    return RawOutput{};
  }};
  const Environment env_;
  // Members are initialised in the order they are declared, so runner_ and env_ have to stand
  // above the context built from them.
  const Context ctx_{runner_, env_};
  FakeProvider provider_;
};

// Covers the columns, the flattening of line feeds, the suffixes for holder, marks and blockers,
// and the concerns printed after the tasks.
TEST_F(Executor, ListInBothForms) {
  // The title ends in a line feed on purpose. The text turns it into a space, which gives three
  // spaces before the dash, while the JSON keeps it as \n.
  Task held = task("k3x9p2ab", "#1", "Fix \"the\" parser\n");
  held.assignee = kMember;
  held.marks = {Marking::ReportWanted};
  held.blocked_by = {"zzzzzzzz"};
  held.state = TaskState::WaitingForPerson;
  // The reference is six characters long, one more than its column of five. It pushes the rest of
  // the line along and is not cut.
  Task plain = task("m4m4m4m4", "#12345", "Write docs");
  plain.state = TaskState::Done;
  provider_.tasks = {held, plain};
  // One concern is about nothing in particular and one is about a task: the first prints bare, the
  // second with its id in front.
  provider_.concerns_list = {Concern{std::nullopt, "a log was rewritten"},
                             Concern{"k3x9p2ab", "a move\nnobody may make"}};

  // The state column is 18 wide, the length of waiting-for-person, so "done" is followed by 14
  // spaces of padding and one separating space.
  EXPECT_EQ(answer(verbs::List{}, false).text,
            "#1    waiting-for-person Fix \"the\" parser   \u2014 mini-developer-aaaaaaaa "
            "(developer)  [report-wanted]  (blocked)\n"
            "#12345 done               Write docs\n"
            "\n! a log was rewritten\n"
            "\n! k3x9p2ab: a move nobody may make\n");
  // The order matters: concerns_listed comes last, after both reads have succeeded.
  EXPECT_EQ(provider_.calls,
            (std::vector<std::string>{"list_tasks", "concerns", "concerns_listed"}));
  // A member's listing shows no person the concerns: they stay for a person's listing.
  provider_.calls.clear();
  answer(verbs::List{}, false, kMember);
  EXPECT_EQ(provider_.calls, (std::vector<std::string>{"list_tasks", "concerns"}));

  // The JSON carries the raw values: the line feeds in the title and the concern survive as
  // escapes, a missing assignee is null, and empty lists are written as [].
  EXPECT_EQ(
      answer(verbs::List{}, true).text,
      R"({"tasks":[{"id":"k3x9p2ab","reference":"#1","title":"Fix \"the\" parser\n",)"
      R"("description":"","state":"waiting-for-person","author":{"id":"ann","kind":"person"},)"
      R"("created_at":"2026-09-20T10:00:00Z","assignee":{"id":"mini-developer-aaaaaaaa",)"
      R"("kind":"member","role":"developer"},"marks":["report-wanted"],"blocked_by":["zzzzzzzz"]},)"
      R"({"id":"m4m4m4m4","reference":"#12345","title":"Write docs","description":"",)"
      R"("state":"done","author":{"id":"ann","kind":"person"},"created_at":"2026-09-20T10:00:00Z",)"
      R"("assignee":null,"marks":[],"blocked_by":[]}],"concerns":[{"about":null,)"
      R"("message":"a log was rewritten"},{"about":"k3x9p2ab","message":"a move\nnobody may make"}]})"
      "\n");
}

TEST_F(Executor, ListWithoutTasksAndTheMineFilter) {
  // Even without tasks the concerns are shown, after the "no tasks" line.
  provider_.concerns_list = {Concern{std::nullopt, "one"}, Concern{std::nullopt, "two"}};
  EXPECT_EQ(answer(verbs::List{}, false).text, "no tasks\n\n! one\n\n! two\n");
  // A plain listing must not narrow the result to anybody.
  EXPECT_FALSE(provider_.last_filter->mine);

  verbs::List mine;
  mine.mine = true;
  // A state filter is set beside "mine" to show that filling in the actor leaves the rest of the
  // filter alone.
  mine.filter.states = {TaskState::InProgress};
  answer(mine, true, kMember);
  EXPECT_EQ(provider_.last_filter->mine, kMember);
  EXPECT_EQ(provider_.last_filter->states, std::vector<TaskState>{TaskState::InProgress});
  // The same verb run by a person must name that person, so the actor comes from the run and not
  // from the verb.
  answer(mine, true, kPerson);
  EXPECT_EQ(provider_.last_filter->mine, kPerson);

  // A failing list never asks for the concerns.
  provider_.calls.clear();
  // The error is set for list_tasks alone; the call list below then shows that the verb stopped
  // right there.
  provider_.failing.emplace("list_tasks", TaskError::ask_failed("git is not installed"));
  auto failed = run(verbs::List{}, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().sentence, "git is not installed");
  EXPECT_EQ(provider_.calls, std::vector<std::string>{"list_tasks"});
}

// The first half checks the text with a provider that cannot mark, the second half the JSON with
// one that can, because the moves appear in the JSON form.
TEST_F(Executor, ShowInBothForms) {
  Task t = task("k3x9p2ab", "#1", "Fix the parser");
  // A carriage return, a blank line and an indented line in one text. The carriage return prints
  // as a space, the blank line keeps the two spaces of indent, and "third" gets them on top of its
  // own two.
  t.description = "first line\r\n\n  third\n";
  t.state = TaskState::InProgress;
  provider_.tasks = {t};
  // Only the middle concern may appear. The first has no subject, and the third has an id that
  // merely begins with this task's id, which a prefix comparison would let through.
  provider_.concerns_list = {Concern{std::nullopt, "board-wide"},
                             Concern{"k3x9p2ab", "about this one"},
                             Concern{"k3x9p2abX", "about another"}};
  provider_.holder = ClaimHolder{"k3x9p2ab", kMember, "2026-09-21T09:00:00Z"};
  provider_.changes_list = {Change{"dev/k3", "abc1234", "parser fix"}};
  // The second note names a commit and so gets the "(on abc1234)" part; the first has none. The
  // line feed in "looks\ngood" prints as a space.
  provider_.notes_list = {Note{kPerson, "2026-09-21T10:00:00Z", "looks\ngood", std::nullopt},
                          Note{kMember, "2026-09-21T11:00:00Z", "see here", "abc1234"}};
  // Set from the start, so its absence from the first run's calls is due to the provider's flags
  // and not to a lack of moves.
  provider_.moves_list = {Move{kMember, "", TaskState::InProgress}};

  EXPECT_EQ(answer(verbs::Show{"k3x9p2ab"}, false).text,
            "#1  in-progress  Fix the parser\n"
            "author:   ann\n"
            "created:  2026-09-20T10:00:00Z\n"
            "held by:  mini-developer-aaaaaaaa (developer) since 2026-09-21T09:00:00Z\n"
            "\n"
            "description:\n"
            "  first line \n"
            "  \n"
            "    third\n"
            "\n"
            "changes:\n"
            "  dev/k3 @ abc1234  parser fix\n"
            "\n"
            "notes:\n"
            "  2026-09-21T10:00:00Z  ann: looks good\n"
            "  2026-09-21T11:00:00Z  mini-developer-aaaaaaaa (developer) (on abc1234): see here\n"
            "\n"
            "! about this one\n");
  // The provider cannot tell a person from a member: moves are not asked for.
  EXPECT_EQ(provider_.calls,
            (std::vector<std::string>{"show_task k3x9p2ab", "concerns", "claim_holder k3x9p2ab",
                                      "changes k3x9p2ab", "notes k3x9p2ab", "supports"}));

  // With the flag on, the verb asks for the moves after everything else and writes them as the
  // last JSON field.
  provider_.supports_flags.can_mark = true;
  provider_.calls.clear();
  EXPECT_EQ(
      answer(verbs::Show{"k3x9p2ab"}, true).text,
      R"({"task":{"id":"k3x9p2ab","reference":"#1","title":"Fix the parser",)"
      R"("description":"first line\r\n\n  third\n","state":"in-progress",)"
      R"("author":{"id":"ann","kind":"person"},"created_at":"2026-09-20T10:00:00Z",)"
      R"("assignee":null,"marks":[],"blocked_by":[]},"claim":{"held_by":)"
      R"({"id":"mini-developer-aaaaaaaa","kind":"member","role":"developer"},)"
      R"("since":"2026-09-21T09:00:00Z"},"changes":[{"branch":"dev/k3","commit":"abc1234",)"
      R"("summary":"parser fix"}],"notes":[{"author":{"id":"ann","kind":"person"},)"
      R"("written_at":"2026-09-21T10:00:00Z","text":"looks\ngood","about":null},)"
      R"({"author":{"id":"mini-developer-aaaaaaaa","kind":"member","role":"developer"},)"
      R"("written_at":"2026-09-21T11:00:00Z","text":"see here","about":"abc1234"}],)"
      R"("concerns":[{"about":"k3x9p2ab","message":"about this one"}],)"
      R"("moves":[{"by":{"id":"mini-developer-aaaaaaaa","kind":"member","role":"developer"},)"
      R"("state":"in-progress","reason":""}]})"
      "\n");
  EXPECT_EQ(provider_.calls.back(), "moves k3x9p2ab");
}

TEST_F(Executor, ShowOfAnUnclaimedTaskWithMovesThatCannotBeRead) {
  Task t = task("k3", "#1", "T");
  // Made of nothing but blanks and line feeds; such a description prints as "(none)", the same as
  // the empty lists.
  t.description = " \n \n";
  provider_.tasks = {t};
  provider_.supports_flags.can_mark = true;
  // The moves are the one read whose failure must not fail the verb: the text is complete, and the
  // JSON says null, which differs from an empty list of moves.
  provider_.failing.emplace("moves", TaskError::ask_failed("broken"));
  EXPECT_EQ(answer(verbs::Show{"k3"}, false).text,
            "#1  not-started  T\nauthor:   ann\ncreated:  2026-09-20T10:00:00Z\n"
            "held by:  nobody\n\ndescription:\n  (none)\n\nchanges:\n  (none)\n\n"
            "notes:\n  (none)\n");
  std::string json = answer(verbs::Show{"k3"}, true).text;
  EXPECT_NE(json.find(R"("claim":{"held_by":null,"since":null})"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("concerns":[],"moves":null})"
                             "\n"));

  // The first other failure ends the verb.
  provider_.calls.clear();
  // claim_holder comes third, after the task and the concerns. Being the last recorded call, it
  // shows that changes and notes were not asked for.
  provider_.failing.emplace("claim_holder", TaskError::refused("no"));
  auto failed = run(verbs::Show{"k3"}, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().sentence, "no");
  EXPECT_EQ(provider_.calls.back(), "claim_holder k3");
}

// Verbs that answer one line: the operation asked, the text and the JSON answer.
TEST_F(Executor, OneLineAnswers) {
  // `call` is the fake's record of the provider operation, with its arguments and, where one is
  // passed, the actor. `text` includes its line feed; `json` is written without one, and the loop
  // adds it.
  struct Case {
    TaskVerb verb;
    const char* call;
    const char* text;
    const char* json;
  };
  // Several ids contain line breaks on purpose. In the text "7\n8" must print as "7 8" so that the
  // answer stays on one line, while the provider call and the JSON keep the id as it was given.
  const Case cases[] = {
      {verbs::New{"Write docs", "for people"}, "create_task Write docs for people ann",
       "#9    not-started        Write docs\n",
       R"({"task":{"id":"newid234","reference":"#9","title":"Write docs",)"
       R"("description":"for people","state":"not-started","author":{"id":"ann",)"
       R"("kind":"person"},"created_at":"2026-09-22T08:00:00Z","assignee":null,"marks":[],)"
       R"("blocked_by":[]}})"},
      {verbs::State{"7\n8", TaskState::Paused, "waiting"}, "set_state 7\n8 paused waiting",
       "task 7 8 is now paused\n", R"({"id":"7\n8","outcome":"state-set","state":"paused"})"},
      {verbs::Note{"7", "hi"}, "add_note 7 hi ann", "task 7: note added\n",
       R"({"id":"7","outcome":"note-added"})"},
      {verbs::Remark{"7", "abc\r1", "why"}, "add_remark 7 abc\r1 why ann",
       "task 7: remark added on abc 1\n",
       R"({"id":"7","outcome":"remark-added","commit":"abc\r1"})"},
      {verbs::Mark{"7", Marking::Released, true}, "set_marking 7 released on",
       "task 7 is marked released\n", R"({"id":"7","outcome":"marked","mark":"released"})"},
      {verbs::Mark{"7", Marking::ReportWanted, false}, "set_marking 7 report-wanted off",
       "task 7 is no longer marked report-wanted\n",
       R"({"id":"7","outcome":"unmarked","mark":"report-wanted"})"},
      {verbs::Blocked{"7", "8", true}, "set_blocked_by 7 8 on", "task 7 is blocked by 8\n",
       R"({"id":"7","outcome":"blocked","blocker":"8"})"},
      {verbs::Blocked{"7", "8", false}, "set_blocked_by 7 8 off",
       "task 7 is no longer blocked by 8\n", R"({"id":"7","outcome":"unblocked","blocker":"8"})"},
      {verbs::Claim{"7\n"}, "claim 7\n ann", "task 7  is yours\n",
       R"({"id":"7\n","outcome":"claimed"})"},
      {verbs::Release{"7\n"}, "release 7\n", "task 7  is free\n",
       R"({"id":"7\n","outcome":"released"})"},
      // Printed unchanged here, unlike the others.
      {verbs::TakeOver{"7\n"}, "take_over 7\n ann",
       "task 7\n is yours \u2014 the claim on it had gone stale\n",
       R"({"id":"7\n","outcome":"taken-over","by":{"id":"ann","kind":"person"}})"},
      {verbs::Who{}, "who", "ann\n", R"({"actor":{"id":"ann","kind":"person"}})"},
      {verbs::Trunk{}, "trunk", "main (no commit yet)\n",
       R"({"trunk":{"name":"main","commit":null}})"},
      {verbs::Sync{}, "sync", "no remote \u2014 this project's work stays in this checkout\n",
       R"({"outcome":"no-remote","pushed":0,"fetched":0})"},
  };
  // Runs each verb twice, first as text and then as JSON. The calls are cleared before the text
  // run, so the front entry belongs to that run and is read before the second one adds its own.
  // Whole answers are compared, which covers the exit status too.
  for (const Case& c : cases) {
    provider_.calls.clear();
    TaskAnswer text = answer(c.verb, false);
    EXPECT_EQ(text, (TaskAnswer{c.text, kExitOk})) << c.call;
    // Has to be fatal, because front() of an empty list is undefined.
    ASSERT_FALSE(provider_.calls.empty());
    EXPECT_EQ(provider_.calls.front(), c.call);
    EXPECT_EQ(answer(c.verb, true), (TaskAnswer{std::string(c.json) + "\n", kExitOk})) << c.call;
  }
}

// Answers with real values, where the table above covers a trunk without a commit and a project
// without a remote.
TEST_F(Executor, TrunkSyncAndSupports) {
  provider_.trunk_answer = Trunk{"main", "0123456789abcdef"};
  EXPECT_EQ(answer(verbs::Trunk{}, false).text, "main 0123456789abcdef\n");
  EXPECT_EQ(answer(verbs::Trunk{}, true).text,
            "{\"trunk\":{\"name\":\"main\",\"commit\":\"0123456789abcdef\"}}\n");
  // The two counts differ, so a mix-up of pushed and fetched would show.
  provider_.sync_outcome = SyncOutcome{SyncOutcome::Kind::Synced, 2, 15};
  EXPECT_EQ(answer(verbs::Sync{}, false).text, "synced: pushed 2, fetched 15\n");
  EXPECT_EQ(answer(verbs::Sync{}, true).text,
            "{\"outcome\":\"synced\",\"pushed\":2,\"fetched\":15}\n");

  // The seven flags are given in the order the answers list them: works offline, has web view, can
  // publish from remote, tells somebody, can mark, can relate tasks, can fetch change.
  provider_.supports_flags = Supports{true, false, false, false, true, true, false};
  // The labels are padded to 27 characters so that the yes and no values line up.
  EXPECT_EQ(answer(verbs::Supports{}, false).text,
            "works offline              yes\n"
            "has web view               no\n"
            "can publish from remote    no\n"
            "tells somebody             no\n"
            "can mark                   yes\n"
            "can relate tasks           yes\n"
            "can fetch change           no\n");
  EXPECT_EQ(answer(verbs::Supports{}, true).text,
            R"({"works_offline":true,"has_web_view":false,"can_publish_from_remote":false,)"
            R"("tells_somebody":false,"can_mark":true,"can_relate_tasks":true,)"
            R"("can_fetch_change":false})"
            "\n");
}

TEST_F(Executor, AClaimSomebodyElseHoldsIsAnAnswerWithStatusOne) {
  // Not taken, but with a holder: the one combination that leads to the held-by answer.
  provider_.claim_outcome =
      ClaimOutcome{false, ClaimHolder{"7", kMember, "2026-09-21T09:00:00Z"}};
  // answer() expects success, so this also shows that a held claim comes back as a value and not
  // as an error.
  EXPECT_EQ(answer(verbs::Claim{"7"}, false),
            (TaskAnswer{"task 7 is held by mini-developer-aaaaaaaa (developer) since "
                        "2026-09-21T09:00:00Z\n",
                        kExitFailed}));
  EXPECT_EQ(answer(verbs::Claim{"7"}, true),
            (TaskAnswer{R"({"id":"7","outcome":"held-by","by":{"id":"mini-developer-aaaaaaaa",)"
                        R"("kind":"member","role":"developer"},"since":"2026-09-21T09:00:00Z"})"
                        "\n",
                        kExitFailed}));
}

TEST_F(Executor, ReleaseByAMemberChecksTheHolder) {
  // Another member, not a person, so the refusal names both an id and a role.
  const Actor other{"mini-reviewer-bbbbbbbb", "reviewer"};
  // Another actor's claim: refused, and the claim is left alone.
  provider_.holder = ClaimHolder{"7", other, "2026-09-21T09:00:00Z"};
  auto refused = run(verbs::Release{"7"}, false, kMember);
  ASSERT_FALSE(refused.ok());
  // The kind, code, sentence and parameters are checked one by one, because a caller may go by the
  // code and parameters without reading the sentence.
  EXPECT_EQ(refused.error().kind, TaskError::Kind::Coded);
  EXPECT_EQ(refused.error().refusal.code, "task-held-by-another");
  EXPECT_EQ(refused.error().refusal.text,
            "task 7 is held by mini-reviewer-bbbbbbbb (reviewer); only its holder or a person "
            "releases it \u2014 or wait for it to go stale and take it over (qmr task take-over "
            "7)");
  EXPECT_EQ(refused.error().refusal.params,
            (Params{{"holder", "mini-reviewer-bbbbbbbb (reviewer)"}, {"id", "7"}}));
  // The single entry proves that release was not called after the refusal.
  EXPECT_EQ(provider_.calls, std::vector<std::string>{"claim_holder 7"});

  // Its own claim, even recorded under another role, and a free task: released.
  provider_.holder = ClaimHolder{"7", Actor{kMember.id, "reviewer"}, "x"};
  provider_.calls.clear();
  EXPECT_EQ(answer(verbs::Release{"7"}, false, kMember).text, "task 7 is free\n");
  EXPECT_EQ(provider_.calls, (std::vector<std::string>{"claim_holder 7", "release 7"}));
  // A holder record without an actor stands for a free task. The release is still passed to the
  // provider, which decides what that means.
  provider_.holder = ClaimHolder{"7", std::nullopt, std::nullopt};
  provider_.calls.clear();
  EXPECT_EQ(answer(verbs::Release{"7"}, false, kMember).text, "task 7 is free\n");
  EXPECT_EQ(provider_.calls, (std::vector<std::string>{"claim_holder 7", "release 7"}));

  // A person releases any claim without asking whose it is.
  provider_.holder = ClaimHolder{"7", other, "x"};
  provider_.calls.clear();
  EXPECT_EQ(answer(verbs::Release{"7"}, false, kPerson).text, "task 7 is free\n");
  // No claim_holder entry: for a person the holder is not even looked up.
  EXPECT_EQ(provider_.calls, std::vector<std::string>{"release 7"});
}

TEST_F(Executor, ProviderErrorsPassUnchanged) {
  // Uses the unsupported kind, which the executor does not create itself in these verbs, so seeing
  // it come out shows that the provider's error was passed on and not wrapped.
  provider_.failing.emplace("add_note", TaskError::unsupported("no notes here"));
  auto e = run(verbs::Note{"7", "x"}, true);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, TaskError::Kind::Unsupported);
  EXPECT_EQ(e.error().sentence, "no notes here");
}

const Actor kReviewer{"mini-reviewer-bbbbbbbb", "reviewer"};

// Record, submit, verdict and fetch, each in both forms. Examine, diff and integrate are left out
// here because they depend on roles or may run git.
TEST_F(Executor, ChangeVerbsInBothForms) {
  // The title "Fix it" is what should turn up as the summary of a recorded or submitted change;
  // the verbs below do not carry one.
  provider_.tasks = {task("7", "#7", "Fix it")};
  provider_.fetched = Fetched{Change{"feat", "c0ffee", "Fix it"}, "refs/changes/req23456", true};
  // Here the whole list of calls is expected, because record and submit must read the task before
  // they write.
  struct Case {
    TaskVerb verb;
    Actor actor;
    std::vector<std::string> calls;
    std::string text;
    std::string json;
  };
  // Shared by three of the expected answers, since record, submit and fetch write the change in
  // the same form.
  const std::string change = R"({"branch":"feat","commit":"c0ffee","summary":"Fix it"})";
  const Case cases[] = {
      {verbs::Record{"7", "feat", "c0ffee"}, kMember,
       {"show_task 7", "record 7 feat c0ffee mini-developer-aaaaaaaa/developer"},
       "task 7: feat @ c0ffee is written down \u2014 nobody has been asked to check it\n",
       R"({"id":"7","outcome":"recorded","change":)" + change + "}\n"},
      {verbs::Submit{"7", "feat", "c0ffee", kReviewer}, kMember,
       {"show_task 7",
        "submit 7 feat c0ffee mini-developer-aaaaaaaa/developer mini-reviewer-bbbbbbbb/reviewer"},
       "task 7: feat @ c0ffee is waiting to be checked (request req23456)\n",
       R"({"id":"7","outcome":"submitted","request":"req23456","change":)" + change + "}\n"},
      {verbs::Verdict{"req23456", true, "no tests"}, kReviewer,
       {"verdict req23456 changes no tests mini-reviewer-bbbbbbbb/reviewer"},
       "request req23456: changes\n",
       R"({"id":"req23456","outcome":"verdict-recorded","verdict":"changes"})" "\n"},
      {verbs::Fetch{"req23456"}, kReviewer, {"fetch_change req23456"},
       "request req23456: c0ffee is here as refs/changes/req23456\n",
       R"({"request":"req23456","local_ref":"refs/changes/req23456","arrived":true,"change":)" +
           change + "}\n"},
  };
  // The calls are compared between the two runs, so they hold the text run's operations and
  // nothing from the JSON run.
  for (const Case& c : cases) {
    provider_.calls.clear();
    EXPECT_EQ(answer(c.verb, false, c.actor).text, c.text);
    EXPECT_EQ(provider_.calls, c.calls);
    EXPECT_EQ(answer(c.verb, true, c.actor).text, c.json);
  }

  // A task the provider does not know stops record before anything is written.
  provider_.calls.clear();
  // The fake knows task 7 alone, so showing 8 fails as missing, and the list below has no record
  // entry.
  auto unknown = run(verbs::Record{"8", "feat", "c0ffee"}, false, kMember);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind, TaskError::Kind::Missing);
  EXPECT_EQ(provider_.calls, std::vector<std::string>{"show_task 8"});
}

TEST_F(Executor, IntegrateChecksWhoAndWhatGoesIn) {
  // The change, the request and the approval all agree on c0ffee, so the gate lets it through. The
  // later refusal can then come from nothing but the commit that was named.
  provider_.changes_list = {Change{"feat", "c0ffee", "Fix it"}};
  provider_.requests_list = {Request{"req23456", "7", Change{"feat", "c0ffee", "Fix it"}, {}}};
  provider_.standing_answer = Standing::recorded(Verdict::Approved, "", "req23456", kReviewer, "t");

  auto developer = run(verbs::Integrate{"7", std::nullopt}, false, kMember);
  ASSERT_FALSE(developer.ok());
  EXPECT_EQ(task_error_text(developer.error()),
            "refused: putting work into the trunk is the maintainer's \u2014 this session works "
            "as developer. Offer the change and let the maintainer take it from there");
  // The role is judged before the provider is asked anything, so the list is still empty.
  EXPECT_TRUE(provider_.calls.empty());

  // A person without --commit is taken at their word.
  EXPECT_EQ(answer(verbs::Integrate{"7", std::nullopt}, false).text,
            "task 7: the change is in the trunk\n");
  EXPECT_EQ(provider_.calls, std::vector<std::string>{"integrate 7"});

  // With --commit the gate and the commit are checked, and nothing is examined: the
  // scripted runner fails any git run.
  provider_.calls.clear();
  // The gate passes and returns c0ffee, which is not beef. The code and the sentence are both
  // fixed here, since the sentence tells the reader which command to run next.
  auto other = run(verbs::Integrate{"7", "beef"}, true);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().refusal.code, "task-looked-at-another");
  EXPECT_EQ(other.error().refusal.text,
            "task 7's change that would go in now is c0ffee, not beef, the one you looked at "
            "\u2014 look at it again (qmr task diff 7) before putting it in");
  // These three are the gate's reads. No integrate entry follows, so the mismatch stopped the verb
  // in time.
  EXPECT_EQ(provider_.calls,
            (std::vector<std::string>{"changes 7", "requests 7", "standing req23456"}));
  provider_.calls.clear();
  EXPECT_EQ(answer(verbs::Integrate{"7", "c0ffee"}, true).text,
            "{\"id\":\"7\",\"outcome\":\"integrated\"}\n");
  // The same three reads come first and integrate follows, so the check precedes the act.
  EXPECT_EQ(provider_.calls, (std::vector<std::string>{"changes 7", "requests 7",
                                                       "standing req23456", "integrate 7"}));
}

TEST_F(Executor, ExamineIsTheReviewersBesideItsWorktree) {
  // `fetched` says whether the provider should have been asked: a wrong role must be refused
  // before the fetch, while the other refusals depend on it or come after it.
  struct Case {
    Actor actor;
    std::string commit;
    std::string code;
    bool fetched;
  };
  const Case cases[] = {
      {kPerson, "c0ffee", "task-examine-not-for-you", false},
      {kMember, "c0ffee", "task-examine-not-for-you", false},
      {kReviewer, " \t", "task-examine-failed", true},
      // The checkout is no worktree under .worktrees.
      {kReviewer, "c0ffee", "task-examine-failed", true},
  };
  for (const Case& c : cases) {
    provider_.calls.clear();
    // Set anew for each case because the commit varies. The blank one is a space and a tab, which
    // trimming leaves empty.
    provider_.fetched = Fetched{Change{"feat", c.commit, "Fix it"}, "refs/changes/r", false};
    auto e = run(verbs::Examine{"r"}, false, c.actor);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().refusal.code, c.code);
    // The number of calls is enough: a refusal over the role leaves none, and the later refusals
    // leave the single fetch.
    EXPECT_EQ(provider_.calls.size(), c.fetched ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qmr
