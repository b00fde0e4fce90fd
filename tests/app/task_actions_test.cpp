// The person's work on a task board through app-probe and the real qmr: opening a task
// with its question, answering, holding and resuming it, writing tasks down and
// releasing them, looking at a change and putting exactly that one into the trunk, and
// the project's claims; on a git board with origin and a developer, reviewer and
// maintainer worktree each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::err_line;
using testing::Isolated;
using testing::ok_line;
using testing::probe_call;
using testing::ProbeRun;
using testing::RunResult;

// Keys are quoted here, but each value must already be JSON text, so strings go through q first
// while booleans and objects are passed raw. For example {{"repo", q("web")}, {"release", "true"}}
// gives {"repo":"web","release":true}.
std::string args_of(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::string out = "{";
  for (const auto& [key, value] : pairs) {
    // A size of 1 means just the opening brace is there, so the first pair gets no comma.
    if (out.size() > 1) out += ',';
    out += json::quoted(key) + ":" + value;
  }
  return out + "}";
}
std::string q(std::string_view s) { return json::quoted(s); }

// Builds the complete expected answer line, field order included, because the tests compare it as
// text. It fixes details to null, so an answer that may carry details has to be taken apart with
// ok_value instead.
std::string reply(bool success, bool written, const std::string& message) {
  return ok_line(std::string("{\"success\":") + (success ? "true" : "false") + ",\"written\":" +
                 (written ? "true" : "false") + ",\"message\":" + q(message) + ",\"details\":null}");
}

// Gives each test its own project, bare origin and member worktrees. The task helper runs qmr
// directly to set up or inspect a board, while probe and one send the same kind of work through
// the app, so a test can check the app's answer against what the board really holds.
class TaskActions : public ::testing::Test {
 protected:
  // The order matters: both commits exist before main is pushed and before the worktrees are
  // added, so each member branch starts at the same commit as origin's main and carries no work of
  // its own yet.
  TaskActions() {
    testing::make_dirs(iso_.path("keyring"));
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    project_ = iso_.path("web");
    testing::make_dirs(project_);
    testing::init_repo(iso_, project_);
    testing::commit_file(iso_, project_, "AGENTS.md", "# Web\n\nprovider: git\ntrunk: main\n", "start");
    testing::commit_file(iso_, project_, "src/a.txt", "one\n", "a");
    // Keeps the member worktrees and their role files from showing up as untracked files in the
    // project's git status.
    testing::write_file(project_ + "/.git/info/exclude", ".worktrees/\n.agents/\n");
    origin_ = iso_.path("origin.git");
    testing::make_dirs(origin_);
    testing::init_bare(iso_, origin_);
    git({"remote", "add", "origin", origin_});
    git({"push", "-q", "origin", "main"});
    dev_ = member("web-developer", "developer");
    rev_ = member("web-reviewer", "reviewer");
    mnt_ = member("web-maintainer", "maintainer");
    // The app calls below name the project "web", and this link in the projects folder leads to
    // the repository under that name. The check is an EXPECT because gtest's ASSERT macros return
    // and cannot be used in a constructor.
    EXPECT_EQ(symlink(project_.c_str(), iso_.path("projects/web").c_str()), 0);
  }

  // Makes the app run the real qmr binary as ann. The language picks the wording of messages: "en"
  // by default, while the tests pass "de" to check the German text.
  EnvChanges env(std::string_view language = "en") const {
    return {{"QMR_APP_CLI", testing::qmr_binary()},
            {"QMR_ACTOR", "ann"},
            {"FAKE_KEYRING", iso_.path("keyring")},
            {"LANGUAGE", std::string(language)}};
  }

  // Runs in the project unless a directory is given, which is how the tests act inside a member
  // worktree or look at origin. Callers use the result directly as a commit id.
  std::string git(const std::vector<std::string>& args, const std::string& dir = "") {
    return testing::git_text(iso_, dir.empty() ? project_ : dir, args);
  }

  // The branch takes the worktree's name and starts at the project's current HEAD, so a member
  // made after a local commit has that commit too. The ROLE file is written by hand, since git
  // leaves the .agents folder out.
  std::string member(const std::string& name, const std::string& role) {
    const std::string dir = project_ + "/.worktrees/" + name;
    git({"worktree", "add", "-q", "-b", name, dir});
    testing::make_dirs(dir + "/.agents");
    testing::write_file(dir + "/.agents/ROLE", role + "\n");
    return dir;
  }

  // A qmr task verb in `dir` as ann (in the project) or as the worktree's member.
  std::string task(std::vector<std::string> args, const std::string& dir = "") {
    args.insert(args.begin(), "task");
    EnvChanges e = env();
    // env() already set QMR_ACTOR to ann, so this later entry has to override it. Otherwise a verb
    // run in a worktree would count as the person's and not as the member's.
    if (!dir.empty()) e.push_back({"QMR_ACTOR", kUnsetEnv});
    RunResult r = iso_.qmr(args, dir.empty() ? project_ : dir, std::nullopt, e);
    // A failing verb is recorded but does not stop the test, and whatever it printed is still
    // returned to the caller.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.out;
  }
  // Returns the id that the later verbs need, or an empty string if the output is not JSON.
  std::string create(const std::string& title) {
    auto v = json::parse(task({"new", title, "--json"}));
    return v.ok() ? v->find("task")->find("id")->str : std::string();
  }
  // The raw list output, kept as text so that comparing it before and after a refused call shows
  // that nothing on the board changed.
  std::string board() { return task({"list", "--json"}); }
  json::Value show(const std::string& id) {
    auto v = json::parse(task({"show", id, "--json"}));
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::Value{};
  }
  std::string state(const std::string& id) { return show(id).find("task")->find("state")->str; }

  // All calls go through one run of the probe in the order given, so a later call sees what an
  // earlier one wrote. Tests rely on this to answer a task and read it back. The count check comes
  // first because callers index into the answers.
  ProbeRun probe(const std::vector<std::string>& calls, std::string_view language = "en") {
    ProbeRun run = testing::run_probe(iso_, calls, env(language));
    EXPECT_EQ(run.answers.size(), calls.size()) << run.err;
    return run;
  }
  // For a single call. Without an answer it returns an empty string, which then fails the caller's
  // comparison instead of reading past the end.
  std::string one(const std::string& call, std::string_view language = "en") {
    ProbeRun run = probe({call}, language);
    return run.answers.empty() ? std::string() : run.answers[0];
  }
  // The value of an {"ok": …} answer. Anything else ends the test: the checks after it would
  // look into a value that is not there.
  json::Value ok_value(const std::string& answer) {
    auto v = json::parse(answer);
    if (!v.ok() || !v->find("ok")) {
      ADD_FAILURE() << "not an ok answer: " << answer;
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded first, with the answer's text, and the exception then leaves the test body. gtest
      // catches it and reports the test as failed.
      throw std::runtime_error("not an ok answer");
    }
    return *v->find("ok");
  }

  // A commit on the developer's branch, offered for the task and approved by the reviewer.
  std::string offer_change(const std::string& id, const std::string& file, const std::string& content) {
    // Each call adds a commit on top of the previous one, so a second offer from the same test
    // contains the first change as well.
    testing::write_file(dev_ + "/" + file, content);
    git({"add", "--", file}, dev_);
    git({"commit", "-q", "-m", "change"}, dev_);
    const std::string commit = git({"rev-parse", "HEAD"}, dev_);
    // Submitting answers with a request id, and the verdict is given on that id, not on the task.
    // It is run from the reviewer's worktree because the approval has to come from another member
    // than the developer who offers the change.
    auto offered = json::parse(task({"submit", id, "--branch", "web-developer", "--commit", commit, "--json"}, dev_));
    EXPECT_TRUE(offered.ok());
    if (offered.ok()) task({"verdict", offered->find("request")->str, "approved"}, rev_);
    return commit;
  }

  Isolated iso_;
  // dev_, rev_ and mnt_ are worktree directories. Passing one to task or git runs the command as
  // or for that member.
  std::string project_, origin_, dev_, rev_, mnt_;
};

std::string get_task(const std::string& id) { return probe_call("get_task", args_of({{"repo", q("web")}, {"id", q(id)}})); }
// next is raw JSON and not a plain string, because it comes in two shapes: q("continue") for a
// named step and {"hold":null} for an object.
std::string answer(const std::string& id, const std::string& text, const std::string& next) {
  return probe_call("answer_task",
                    args_of({{"repo", q("web")}, {"id", q(id)}, {"text", q(text)}, {"next", next}}));
}

TEST_F(TaskActions, OpenAnswerHoldAndResume) {
  // Markup, an ampersand and an escape character are put in the title to show that the app hands
  // it on unchanged.
  const std::string id = create("Pick <b>one</b> & \x1b[31mgo");
  task({"claim", id}, dev_);
  // The note's layout is what the choices are read from: a lead, an options heading, numbered
  // options with their flags in brackets, and a recommendation with its reason after the dash. The
  // script tag and the bell character must survive the reading.
  const std::string asked = "Which way?\n\n## Options:\n1. Keep <script>x</script> (can be undone)\n"
                            "2. Drop it (cannot be undone, recommended)\nRecommended: 2 \u2014 smaller\x07";
  task({"note", id, asked}, dev_);
  // The spaces around the reason are deliberate: the question must show it as "two ways".
  task({"state", id, "waiting-for-person", "--reason", "  two ways  "}, dev_);

  json::Value detail = ok_value(one(get_task(id)));
  EXPECT_EQ(json::write(*detail.find("title")), q("Pick <b>one</b> & \x1b[31mgo"));
  EXPECT_EQ(detail.find("word")->str, "Waiting for you");
  EXPECT_EQ(detail.find("who")->str, "developer");
  // The developer's claim holds the task, so it is not the person's own although it waits for
  // them.
  EXPECT_FALSE(detail.find("yours")->boolean);
  EXPECT_TRUE(detail.find("waiting")->boolean);
  // Nothing has been submitted for this task yet, so there is no change to show.
  EXPECT_TRUE(detail.find("change")->is_null());
  const json::Value* question = detail.find("question");
  EXPECT_EQ(question->find("reason")->str, "two ways");
  // The note itself is passed on whole, bell character included, beside the choices read from it.
  EXPECT_EQ(question->find("note")->find("text")->str, asked);
  EXPECT_EQ(json::write(*question->find("choices")),
            R"({"lead":"Which way?","choices":[{"key":"2","label":"Drop it","reversible":false,"recommended":true,)"
            R"("answer":"Chosen: 2 )" "\u2014" R"( Drop it"},{"key":"1","label":"Keep <script>x</script>",)"
            R"("reversible":true,"recommended":false,"answer":"Chosen: 1 )" "\u2014" R"( Keep <script>x</script>"}],)"
            R"("why":"smaller\u0007"})");

  // Answered with the chosen text: the note is on the task and the team carries on.
  const std::string chosen = question->find("choices")->find("choices")->items[0].find("answer")->str;
  // The second answer in the run below meets this refusal, since the first one has already moved
  // the task to in-progress.
  const std::string not_waiting = "This task is no longer waiting for you \u2014 it is being built now. Nothing was written.";
  // The answer is sent with spaces and a newline around it, but the note that comes back must
  // equal the chosen text without them.
  ProbeRun run = probe({answer(id, "  " + chosen + "\n", q("continue")), get_task(id), answer(id, "again", q("continue"))});
  EXPECT_EQ(run.answers[0], reply(true, true, "Answered \u2014 the team can carry on."));
  json::Value after = ok_value(run.answers[1]);
  EXPECT_TRUE(after.find("question")->is_null());
  EXPECT_EQ(after.find("notes")->items.back().find("text")->str, chosen);
  // The app runs as ann, so her own note is shown as "you" and not by name.
  EXPECT_EQ(after.find("notes")->items.back().find("who")->str, "you");
  EXPECT_EQ(run.answers[2], reply(false, false, not_waiting));
  EXPECT_EQ(state(id), "in-progress");

  // Hold without a note, resume with one; resuming what is not on hold writes nothing.
  task({"state", id, "waiting-for-person"}, dev_);
  // Counted before the hold, to show that a hold with blank text changes the state without leaving
  // an empty note.
  const std::size_t notes = show(id).find("notes")->items.size();
  // Blank text is accepted for a hold, unlike for "continue", which is refused further down with a
  // request to write an answer.
  EXPECT_EQ(one(answer(id, " ", R"({"hold":null})")), reply(true, true, "Put on hold."));
  EXPECT_EQ(state(id), "paused");
  EXPECT_EQ(show(id).find("notes")->items.size(), notes);
  EXPECT_EQ(one(answer(id, "go on", q("resume"))), reply(true, true, "Taken up again \u2014 the team can carry on."));
  EXPECT_EQ(state(id), "in-progress");
  EXPECT_EQ(show(id).find("notes")->items.back().find("text")->str, "go on");
  const std::string before = board();
  // Three refusals with different causes. The task is in progress, so there is nothing to resume;
  // blank text is turned down with its own message even though the task is not waiting either; and
  // "later" fails while the arguments are read, which gives an err answer in English even under
  // "de".
  run = probe({answer(id, "x", q("resume")), answer(id, "   ", q("continue")), answer(id, "x", q("later"))}, "de");
  EXPECT_EQ(run.answers[0],
            reply(false, false,
                  "Diese Aufgabe ist nicht mehr zur\u00fcckgestellt \u2013 sie steht jetzt auf \u201eIn Arbeit\u201c. "
                  "Es wurde nichts geschrieben."));
  EXPECT_EQ(run.answers[1], reply(false, false, "Schreibe zuerst eine Antwort."));
  EXPECT_EQ(run.answers[2],
            err_line("invalid args `next` for command `answer_task`: unknown variant `later`, expected one of "
                     "`continue`, `hold`, `resume`"));
  EXPECT_EQ(board(), before);
}

// A released task another one blocks says so, and names the blocking task with its title.
TEST_F(TaskActions, ABlockedTaskNamesWhatItWaitsFor) {
  // The title carries angle brackets because it is shown again inside the other task's blocked_by
  // list, where it must arrive unescaped.
  const std::string first = create("Make the <parser>");
  const std::string then = create("Use it");
  // The mark stays on through the whole test, so the block alone decides between "Waiting for
  // another task" and "Ready to start".
  task({"mark", then, "released"});
  task({"blocked-by", then, first});
  // Read from the board instead of assumed, since a task's reference is a separate field from its
  // id.
  const std::string reference = show(first).find("task")->find("reference")->str;
  ProbeRun run = probe({get_task(then)});
  json::Value detail = ok_value(run.answers[0]);
  EXPECT_EQ(detail.find("word")->str, "Waiting for another task");
  EXPECT_EQ(json::write(*detail.find("blocked_by")),
            R"([{"id":")" + first + R"(","reference":")" + reference + R"(","title":"Make the <parser>"}])");
  EXPECT_EQ(ok_value(one(get_task(then), "de")).find("word")->str, "Wartet auf eine andere Aufgabe");

  // Once unblocked, the list is an empty array and not null.
  task({"unblock", then, first});
  detail = ok_value(one(get_task(then)));
  EXPECT_EQ(detail.find("word")->str, "Ready to start");
  EXPECT_EQ(json::write(*detail.find("blocked_by")), "[]");
}

TEST_F(TaskActions, WritingTasksDownAndReleasingThem) {
  // release goes in as a bare JSON boolean, while title and description are quoted.
  auto new_task = [](const std::string& title, const std::string& description, bool release) {
    return probe_call("new_task", args_of({{"repo", q("web")}, {"title", q(title)}, {"description", q(description)},
                                           {"release", release ? "true" : "false"}}));
  };
  // The first title must come back as "-Fix the <b>login</b>": trimmed, with the tab and the
  // double space each turned into one space. Its leading dash must not be taken for an option.
  // Descriptions are trimmed at the ends but keep inner newlines, and one of spaces alone becomes
  // empty.
  ProbeRun run = probe({new_task(" -Fix\tthe  <b>login</b>\n", "  first\nsecond \n", false),
                        new_task("Ship \x01it", "   ", true)});
  EXPECT_EQ(run.answers[0], reply(true, true, "Written down."));
  EXPECT_EQ(run.answers[1], reply(true, true, "Written down \u2014 the team can start."));
  json::Value tasks = *json::parse(board())->find("tasks");
  // This has to stop the test, because the next lines take pointers to both items.
  ASSERT_EQ(tasks.items.size(), 2u);
  const json::Value* fix = &tasks.items[0];
  const json::Value* ship = &tasks.items[1];
  // The order of the list is not relied on: if the first item is not the "Fix" task, the two
  // pointers change places.
  if (fix->find("title")->str != "-Fix the <b>login</b>") std::swap(fix, ship);
  EXPECT_EQ(fix->find("title")->str, "-Fix the <b>login</b>");
  EXPECT_EQ(fix->find("description")->str, "first\nsecond");
  EXPECT_EQ(json::write(*fix->find("marks")), "[]");
  EXPECT_EQ(ship->find("title")->str, "Ship \x01it");
  EXPECT_EQ(ship->find("description")->str, "");
  EXPECT_EQ(json::write(*ship->find("marks")), R"(["released"])");
  // The board went to origin with each write.
  EXPECT_FALSE(git({"for-each-ref", "refs/qmr/log/"}, origin_).empty());

  const std::string fix_id = fix->find("id")->str;
  // This task was written with release false and had no marks, so the "released" mark checked next
  // can come from this call alone.
  EXPECT_EQ(one(probe_call("release_task", args_of({{"repo", q("web")}, {"id", q(fix_id)}}))),
            reply(true, true, "The team can start."));
  EXPECT_EQ(json::write(*show(fix_id).find("task")->find("marks")), R"(["released"])");

  // Refused writes leave the board as it was.
  const std::string before = board();
  // "-x" is refused for its form, with the exact message known. "nosuchid" has a valid form and
  // fails later, when the task is looked for. The blank titles are refused with release both true
  // and false.
  run = probe({new_task(" \t\n", "x", true), probe_call("release_task", args_of({{"repo", q("web")}, {"id", q("-x")}})),
               probe_call("release_task", args_of({{"repo", q("web")}, {"id", q("nosuchid")}})),
               new_task("", "", false)},
              "de");
  EXPECT_EQ(run.answers[0], reply(false, false, "Gib der Aufgabe einen Titel."));
  EXPECT_EQ(run.answers[1], reply(false, false, "\u201e-x\u201c ist keine Aufgaben-ID"));
  json::Value refused = ok_value(run.answers[2]);
  EXPECT_FALSE(refused.find("success")->boolean);
  EXPECT_FALSE(refused.find("written")->boolean);
  // rfind with position 0 tests for a prefix. The rest of the message gives the underlying reason,
  // which this test leaves open.
  EXPECT_EQ(refused.find("message")->str.rfind("Die Aufgabe lie\u00df sich nicht f\u00fcr das Team freigeben: ", 0), 0u)
      << run.answers[2];
  EXPECT_EQ(run.answers[3], reply(false, false, "Gib der Aufgabe einen Titel."));
  EXPECT_EQ(board(), before);
}

TEST_F(TaskActions, LookingAtAChangeAndPuttingExactlyThatOneIn) {
  const std::string id = create("Change it");
  // The claim comes before the offer, and the waiting state after it: a change is put in for a
  // task that waits for the person, as the last refusal in this test shows.
  task({"claim", id}, dev_);
  const std::string first = offer_change(id, "src/a.txt", "one\ntwo\n");
  task({"state", id, "waiting-for-person"}, dev_);
  auto look = probe_call("look_at_change", args_of({{"repo", q("web")}, {"id", q(id)}}));
  // The commit is the one the person saw, so the app can tell when another has been offered since.
  auto put_in = [&](const std::string& commit) {
    return probe_call("put_task_in", args_of({{"repo", q("web")}, {"id", q(id)}, {"commit", q(commit)}}));
  };
  // a.txt goes from "one" to "one, two", hence one line added and none removed. The stat uses the
  // real minus sign U+2212, not a hyphen, and so has to sit outside the raw string.
  const std::string diff = R"({"commit":")" + first +
                           R"(","files":[{"path":"src/a.txt","stat":"+1 )" "\u2212" R"(0","rules":false}],"rules":false,)"
                           R"("rules_diff":"","cut":false,"cleared":true,"why_not":null})";
  EXPECT_EQ(one(look), ok_line(diff));

  // Another change offered since the person looked: nothing goes in.
  const std::string trunk = git({"rev-parse", "main"}, origin_);
  const std::string second = offer_change(id, "src/b.txt", "b\n");
  // first is a real, approved commit but no longer the newest. The other two are not full commit
  // ids: the last has 39 of the 40 characters, so a shortened id is refused even though git itself
  // would resolve one.
  ProbeRun run = probe({put_in(first), put_in("ABC"), put_in(first.substr(0, 39))});
  EXPECT_EQ(run.answers[0], reply(false, false, "A newer change was offered \u2014 look again. Nothing was put in."));
  EXPECT_EQ(run.answers[1], reply(false, false, "'ABC' does not name a change"));
  EXPECT_EQ(run.answers[2], reply(false, false, "'" + first.substr(0, 39) + "' does not name a change"));
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), trunk);

  // A trunk that moved on meanwhile is not merged into.
  testing::commit_file(iso_, project_, "src/c.txt", "c\n", "moved");
  // Origin's main now holds a commit that the developer's branch lacks, so the offered change no
  // longer sits on top of the trunk.
  git({"push", "-q", "origin", "main"});
  const std::string moved = git({"rev-parse", "main"});
  json::Value refused = ok_value(one(put_in(second)));
  EXPECT_FALSE(refused.find("written")->boolean);
  EXPECT_EQ(refused.find("message")->str.rfind("It could not be put in: ", 0), 0u) << json::write(refused);
  // Origin still ends at the moved commit, so the failed attempt neither merged nor pushed, and
  // the task keeps waiting for the person.
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), moved);
  EXPECT_EQ(state(id), "waiting-for-person");
  // Takes the extra commit away again, so that the change fits on the trunk as it was when
  // offered. The push has to be forced because it moves origin's main backwards.
  git({"reset", "-q", "--hard", trunk});
  git({"push", "-q", "--force", "origin", "main"});

  // The change looked at goes in, exactly, and the task is done.
  run = probe({look, put_in(second), put_in(second)});
  EXPECT_EQ(ok_value(run.answers[0]).find("commit")->str, second);
  EXPECT_EQ(run.answers[1], reply(true, true, "It is in \u2014 the task is done."));
  EXPECT_EQ(run.answers[2], reply(false, false, "This task is no longer waiting for you \u2014 it is done now. Nothing was done."));
  // Both trunks must equal the offered commit itself. A merge commit or a rebased copy would have
  // another id and fail here.
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), second);
  EXPECT_EQ(git({"rev-parse", "main"}), second);
  EXPECT_EQ(state(id), "done");
}

// What the person committed on the trunk and has not pushed (as `qmr init --commit`
// leaves AGENTS.md) is in every member branch made after it, and is none of their work:
// the change view leaves it out and removing a member does not count it.
TEST_F(TaskActions, ThePersonsOwnCommitOnTheTrunkIsNoMembersWork) {
  // Committed in the project but not pushed, so local main is one commit ahead of origin's main
  // from here on.
  testing::commit_file(iso_, project_, "AGENTS.md", "# Web\n\nprovider: git\ntrunk: main\n\n## Rules\n", "rules");
  // Gives the developer's branch the person's commit. A fast-forward is possible because the
  // branch has no commits of its own yet.
  git({"merge", "-q", "--ff-only", "main"}, dev_);
  const std::string id = create("One line");
  task({"claim", id}, dev_);
  const std::string commit = offer_change(id, "src/a.txt", "one\ntwo\n");
  task({"state", id, "waiting-for-person"}, dev_);
  // The branch is now two commits ahead of origin's main, the person's and the developer's.
  // AGENTS.md must not appear among the files, and rules stays false.
  EXPECT_EQ(one(probe_call("look_at_change", args_of({{"repo", q("web")}, {"id", q(id)}}))),
            ok_line(R"({"commit":")" + commit +
                    R"(","files":[{"path":"src/a.txt","stat":"+1 )" "\u2212" R"(0","rules":false}],"rules":false,)"
                    R"("rules_diff":"","cut":false,"cleared":true,"why_not":null})"));

  // Branched from the current main, this member holds the person's unpushed commit and nothing
  // else, so it can be removed.
  member("web-developer-2", "developer");
  auto remove = [](const std::string& worktree) {
    return probe_call("remove_agent", args_of({{"repo", q("web")}, {"worktree", q(worktree)}}));
  };
  // web-developer is refused with "1 saved change" although two of its commits are missing from
  // origin: the person's commit is not counted. The refusal leaves the worktree in place, so the
  // German call after it meets the same case.
  ProbeRun run = probe({remove("web-developer-2"), remove("web-developer")});
  EXPECT_EQ(ok_value(run.answers[0]).find("success")->boolean, true) << run.answers[0];
  EXPECT_EQ(run.answers[1],
            ok_line(R"({"success":false,"message":"web-developer has 1 saved change that is not on the online copy )"
                    R"(yet, so it was not removed. Let the agent finish handing it in first, then remove it again."})"));
  EXPECT_EQ(one(remove("web-developer"), "de"),
            ok_line(R"({"success":false,"message":"web-developer hat 1 gesicherte )" "\u00c4" R"(nderung, die noch )"
                    R"(nicht in der Online-Kopie ist, deshalb wurde nichts entfernt. Lasse den Agent sie zuerst fertig )"
                    R"(einreichen und entferne ihn dann erneut."})"));
}

TEST_F(TaskActions, ClaimsListedAndReleased) {
  // A claim taken long ago by a member that is gone, on origin.
  RunResult blob = iso_.run({"git", "-C", project_, "hash-object", "-w", "--stdin"}, std::nullopt,
                            "claim 2020-01-01T00:00:00Z web-developer-q7x9zzzz developer");
  ASSERT_EQ(blob.code, 0) << blob.err;
  // The first 40 characters are the blob's id without the trailing newline. Pushing it straight to
  // a ref under refs/claims puts the claim on origin alone, as if taken elsewhere.
  git({"push", "-q", "origin", blob.out.substr(0, 40) + ":refs/claims/issue-13"});
  auto claims = [](const std::string& repo) { return probe_call("get_claims", args_of({{"repo", q(repo)}})); };
  auto release = [](const std::string& name) {
    return probe_call("release_claim", args_of({{"repo", q("web")}, {"name", q(name)}}));
  };

  json::Value rows = ok_value(one(claims("web")));
  ASSERT_EQ(rows.items.size(), 1u) << json::write(rows);
  const json::Value& row = rows.items[0];
  EXPECT_EQ(row.find("name")->str, "issue-13");
  EXPECT_EQ(row.find("ref")->str, "refs/claims/issue-13");
  // The member named in the claim has no worktree in this project, so the claim counts as
  // orphaned.
  EXPECT_TRUE(row.find("orphaned")->boolean);
  EXPECT_EQ(row.find("claimed_at")->str, "2020-01-01T00:00:00Z");
  // More than a year, 86400 × 365 = 31,536,000 seconds. The claim's date is fixed in 2020, so the
  // bound keeps holding as time passes.
  EXPECT_GT(row.find("age_seconds")->u, 86400u * 365);
  EXPECT_TRUE(row.find("name_valid")->boolean);
  std::vector<std::string> keys;
  for (const json::Member& m : row.members) keys.push_back(m.key);
  // Pins the order of the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ref", "claimed_at", "age_seconds", "orphaned", "threshold_days",
                                            "error", "name_valid"}));

  // Released, the claim is taken anew by the person: young again.
  ProbeRun run = probe({release("issue-13"), claims("web"), release(".hidden"), claims("-x")});
  json::Value released = ok_value(run.answers[0]);
  EXPECT_TRUE(released.find("success")->boolean) << run.answers[0];
  EXPECT_FALSE(released.find("message")->is_null());
  json::Value again = ok_value(run.answers[1]);
  // The claim is still listed after the release because the person now holds it; the new time and
  // an age under an hour tell it from the old one.
  ASSERT_EQ(again.items.size(), 1u) << run.answers[1];
  EXPECT_NE(again.items[0].find("claimed_at")->str, "2020-01-01T00:00:00Z");
  EXPECT_LT(again.items[0].find("age_seconds")->u, 3600u);
  EXPECT_EQ(run.answers[2],
            ok_line(R"({"success":false,"message":"claim name must not start with a dot: \".hidden\""})"));
  // A bad repository name makes the whole call fail with err, while a bad claim name is an ok
  // answer with success false.
  EXPECT_EQ(run.answers[3], err_line("repository must not start with a dash: \"-x\""));
}

// What the app makes of the claims answer, from a stand-in tool.
TEST(ClaimsAnswer, ReadAsTheToolWroteIt) {
  Isolated iso;
  testing::FakeQmr fake(iso);
  EnvChanges env = {{"QMR_APP_CLI", fake.path()}, {"FAKE_QMR_DIR", fake.dir()}};
  // The tool's own name_valid is false here, yet the app is expected to answer true for "a-1": the
  // want below cuts the last six characters, "false}", and puts "true}" in their place. So the
  // value is worked out from the name and not copied.
  const std::string row =
      R"({"name":"a-1","ref":"refs/claims/a-1","claimed_at":"t","age_seconds":5,"orphaned":true,"threshold_days":3,"error":null,"name_valid":false})";
  // out, code and err are what the tool prints and exits with; want is the app's whole answer.
  // Columns count from 1: in [{"name":"n"}] the missing ref is noticed at the closing brace,
  // character 13. On a failure, the refusal in the last line of err picks the message by its code;
  // its own text is not shown. Without one, a general message is given.
  struct Case {
    std::string out;
    int code;
    std::string err;
    std::string want;
  } cases[] = {
      {" [] \n", 0, "", ok_line("[]")},
      {"[" + row + R"(,{"error":"unreadable","ref":"r","name":".odd"}])", 0, "",
       ok_line("[" + row.substr(0, row.size() - 6) + "true}" +
               R"(,{"name":".odd","ref":"r","claimed_at":null,"age_seconds":null,"orphaned":null,"threshold_days":null,"error":"unreadable","name_valid":false}])")},
      // A clock behind the claim gives a negative age: that row reads as new.
      {R"([{"name":"n","ref":"r","age_seconds":-1}])", 0, "",
       ok_line(R"([{"name":"n","ref":"r","claimed_at":null,"age_seconds":0,"orphaned":null,"threshold_days":null,"error":null,"name_valid":true}])")},
      {R"([{"name":"n","ref":"r","age_seconds":1.5}])", 0, "",
       err_line("could not read the claims: invalid type: floating point `1.5`, expected u64 at line 1 column 40")},
      {"[{\"name\":\"n\"}]", 0, "", err_line("could not read the claims: missing field `ref` at line 1 column 13")},
      {"{}", 0, "", err_line("could not read the claims: invalid type: map, expected a sequence at line 1 column 0")},
      {"[] x", 0, "", err_line("could not read the claims: trailing characters at line 1 column 4")},
      {"", 1,
       "one\ntwo\r\n{\"refusal\":{\"code\":\"claims-not-a-repository\",\"params\":{\"path\":\"/p\"},\"text\":\"x\"}}\r\n",
       err_line("The folder /p is not a project, so its reservations cannot be listed.")},
      {"[]", 1, "plain\n", err_line("The claims could not be checked")},
  };
  for (const Case& c : cases) {
    // Clears the previous case's answers and recorded calls, so that call numbers start from 1
    // again.
    fake.reset();
    fake.answer(1, c.out, c.code, c.err);
    ProbeRun run = testing::run_probe(iso, {probe_call("get_claims", R"({"repo":"web"})")}, env);
    EXPECT_EQ(run.answers, std::vector<std::string>{c.want}) << c.out << run.err;
    // Besides the answer, this pins the exact command line: the refusals flag stands before the
    // verb.
    EXPECT_EQ(fake.words(1), (std::vector<std::string>{"--refusals-json", "claims", "web", "--json"}));
  }

  // A claim name the tool would read as an option is shown without the release, and a
  // release of it never reaches the tool.
  fake.reset();
  // The ref exists as far as the tool says, so the row must be listed, but with name_valid false.
  fake.answer(1, R"([{"name":"-n","ref":"refs/claims/-n"}])");
  ProbeRun dashed = testing::run_probe(
      iso, {probe_call("get_claims", R"({"repo":"web"})"), probe_call("release_claim", R"({"repo":"web","name":"-n"})"),
            probe_call("release_claim", R"({"repo":"web","name":"--repo"})")},
      env);
  EXPECT_EQ(dashed.answers,
            (std::vector<std::string>{
                ok_line(R"([{"name":"-n","ref":"refs/claims/-n","claimed_at":null,"age_seconds":null,"orphaned":null,"threshold_days":null,"error":null,"name_valid":false}])"),
                ok_line(R"({"success":false,"message":"claim name must not start with a dash: \"-n\""})"),
                ok_line(R"({"success":false,"message":"claim name must not start with a dash: \"--repo\""})")}))
      << dashed.err;
  // Three app calls but one run of the tool, the listing: both releases were refused before it was
  // started.
  EXPECT_EQ(fake.calls(), 1);
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// The task poll through the probe: the projects with members are read by a stand-in tool.
TEST(TaskPollProbe, CountsAndAnnouncements) {
  Isolated iso;
  testing::FakeQmr fake(iso);
  const std::string alpha = iso.path("projects/alpha");
  testing::make_dirs(alpha);
  testing::init_repo(iso, alpha);
  // A folder with a ROLE file is enough to count as a member here; no real git worktree is added.
  testing::make_dirs(alpha + "/.worktrees/alpha-developer/.agents");
  testing::write_file(alpha + "/.worktrees/alpha-developer/.agents/ROLE", "developer\n");
  // Without members a project is not polled, whatever its board holds.
  const std::string quiet = iso.path("projects/quiet");
  // A repository with an AGENTS.md, so the missing members are what keeps it out of the poll.
  testing::make_dirs(quiet);
  testing::init_repo(iso, quiet);
  testing::write_file(quiet + "/AGENTS.md", "provider: git\n");

  // Writes a board listing from pairs of id and state. The comma test looks at the last character:
  // it is still the opening bracket before the first task. Task 3 gets markup and a bell
  // character, because its title ends up in a notification.
  auto list = [](const std::vector<std::pair<std::string, std::string>>& tasks) {
    std::string out = R"({"tasks":[)";
    for (const auto& [id, state] : tasks) {
      if (out.back() != '[') out += ',';
      out += R"({"id":")" + id + R"(","reference":")" + id + R"(","title":)" +
             json::quoted(id == "3" ? "Third <b>\x07" : "Task " + id) + R"(,"description":"","state":")" + state +
             R"(","created_at":"t","marks":[],"blocked_by":[],"assignee":null})";
    }
    return out + R"(],"concerns":[]})";
  };
  const std::string w = "waiting-for-person";
  // One answer per tick. The first has two tasks waiting, the second adds task 3, and the third is
  // a failure with exit code 1.
  fake.answer(1, list({{"1", w}, {"2", w}, {"3", "in-progress"}}));
  fake.answer(2, list({{"1", w}, {"2", w}, {"3", w}}));
  fake.answer(3, "", 1, "qmr: gone\n");

  const std::string tick = probe_call("probe_tick", R"({"poll":"tasks"})");
  const std::string counts = probe_call("get_task_counts");
  // The first probe_shell takes away what the start recorded, so the second shows just what the
  // ticks added. get_task_counts returns the remembered counts without running the tool, which is
  // why it gives {} before the first tick.
  ProbeRun run = testing::run_probe(
      iso, {probe_call("probe_shell"), counts, tick, counts, tick, probe_call("probe_shell"), tick, counts},
      {{"QMR_APP_CLI", fake.path()}, {"FAKE_QMR_DIR", fake.dir()}, {"QMR_ACTOR", "ann"}});
  auto event = [](const std::string& name, const std::string& payload) {
    return R"({"event":")" + name + R"(","target":null,"payload":)" + payload + "}";
  };
  std::vector<std::string> shown;
  ASSERT_FALSE(run.lines.empty());
  run.lines.erase(run.lines.begin());  // what the start recorded (menu and tray)
  // Keeps events, answers and the notification, so other output lines do not matter, while the
  // order of those kept is still checked.
  for (const std::string& line : run.lines)
    if (line.find("\"call\":\"notify\"") != std::string::npos || line.rfind("{\"event\"", 0) == 0 ||
        line.rfind("{\"ok\"", 0) == 0)
      shown.push_back(line);
  // The first tick reports two waiting tasks without a notification, since there is no earlier
  // reading to compare with. The second finds task 3 newly waiting, selects it and notifies. The
  // third fails to read the board, so the count stays at 3 instead of falling to 0.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       ok_line("{}"),
                       event("quillmere://task-counts", R"({"alpha":2})"),
                       ok_line("null"),
                       ok_line(R"({"alpha":2})"),
                       event("quillmere://task-counts", R"({"alpha":3})"),
                       event("quillmere://select-task", R"({"project":"alpha","id":"3"})"),
                       ok_line("null"),
                       ok_line(R"([{"call":"notify","title":"alpha: waiting for you","body":"Third <b>\u0007"}])"),
                       event("quillmere://task-counts", R"({"alpha":3})"),
                       ok_line("null"),
                       ok_line(R"({"alpha":3})"),
                   }))
      << run.err;
  // Three ticks, three runs: the counts calls start no tool, and the project without members is
  // not asked about.
  EXPECT_EQ(fake.calls(), 3);
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"task", "list", "--json"}));
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// The sequences of verbs behind each write, and what stands when one of them fails, from
// a stand-in tool that answers call by call.
TEST(TaskWriteSteps, WhatStandsWhenAVerbFails) {
  Isolated iso;
  testing::FakeQmr fake(iso);
  // An empty .git folder is enough for "web" to be found as a project, since the board's contents
  // come from the scripted answers.
  testing::make_dirs(iso.path("projects/web/.git"));
  const std::string task_json =
      R"({"id":"T1","reference":"T1","title":"t","description":"","state":"STATE","created_at":"c","marks":[],"blocked_by":[]})";
  // Makes the answer to "task show" for a given state by replacing the five letters STATE in the
  // task's JSON.
  auto shown = [&](const std::string& state) {
    std::string t = task_json;
    t.replace(t.find("STATE"), 5, state);
    return R"({"task":)" + t + R"(,"claim":{"held_by":null},"notes":[],"concerns":[]})";
  };
  const std::string created = R"({"task":)" + task_json + "}";
  // Forty hexadecimal characters, so it has the form of a full commit id and is not refused before
  // the tool is run.
  const std::string commit(40, 'c');
  struct Call {
    std::string out;
    int code = 0;
  };
  // calls are the tool's answers in order, and want is the app's answer without its ok or err
  // wrapper. In the results, written tells whether an earlier verb's work stands. If the mark
  // fails after a new task, success is false and written true; if just the sync fails, both are
  // true, because the task is written down as asked.
  struct Case {
    std::string cmd;
    std::string args;
    std::vector<Call> calls;
    std::string want;
    // User text stands after "--" or is joined to its option with "=", so a leading dash, as in
    // "-yes", is not read as an option. An empty list means that the tool must not run at all, as
    // for the task id "-x".
    std::vector<std::vector<std::string>> words;  // of the calls that ran, in order
  } cases[] = {
      {"new_task", R"({"repo":"web","title":"a\tb","description":" x\ny ","release":true})",
       {{created}, {R"({"error":"nope"})", 1}},
       R"({"success":false,"written":true,"message":"The task is written down, but the team could not be told to start: quillmere could not do this; the details say why.","details":"nope"})",
       {{"task", "new", "--json", "--description=x\ny", "--", "a b"}, {"task", "mark", "--json", "T1", "released"}}},
      {"new_task", R"({"repo":"web","title":"a","description":"","release":false})",
       {{"{}"}},
       R"({"success":false,"written":false,"message":"The task could not be written down: could not read the tasks' answer (new): missing field `task` at line 1 column 2","details":null})",
       {{"task", "new", "--json", "--", "a"}}},
      {"new_task", R"({"repo":"web","title":"a","description":"","release":false})",
       {{created}, {R"({"error":"offline \u0001x\u0002"})", 1}},
       R"({"success":true,"written":true,"message":"Written down. It is not shared yet: quillmere could not do this; the details say why.","details":"offline x"})",
       {{"task", "new", "--json", "--", "a"}, {"task", "sync", "--json"}}},
      {"answer_task", R"({"repo":"web","id":"T1","text":"","next":"hold"})",
       {{shown("waiting-for-person")}, {R"({"error":"no"})", 1}},
       R"({"success":false,"written":false,"message":"The task could not be put on hold: quillmere could not do this; the details say why.","details":"no"})",
       {{"task", "show", "--json", "T1"}, {"task", "state", "--json", "T1", "paused"}}},
      {"answer_task", R"({"repo":"web","id":"T1","text":" -yes ","next":"continue"})",
       {{shown("waiting-for-person")}, {"{}"}, {R"({"error":"no"})", 1}},
       R"({"success":false,"written":true,"message":"Your answer is on the task, but it could not be moved on: quillmere could not do this; the details say why.","details":"no"})",
       {{"task", "show", "--json", "T1"}, {"task", "note", "--json", "T1", "--", "-yes"},
        {"task", "state", "--json", "T1", "in-progress"}}},
      {"put_task_in", R"({"repo":"web","id":"T1","commit":")" + commit + R"("})",
       {{shown("waiting-for-person")}, {"{}"}, {R"({"error":"no"})", 1}},
       R"({"success":false,"written":true,"message":"It is in, but the task could not be marked done: quillmere could not do this; the details say why.","details":"no"})",
       {{"task", "show", "--json", "T1"}, {"task", "integrate", "--json", "T1", "--commit", commit},
        {"task", "state", "--json", "T1", "done"}}},
      // Only the refusal's code tells a newer change; its words do not.
      {"put_task_in", R"({"repo":"web","id":"T1","commit":")" + commit + R"("})",
       {{shown("waiting-for-person")}, {R"({"error":"x","code":"task-looked-at-another","params":{"id":"T1"}})", 1}},
       R"({"success":false,"written":false,"message":"A newer change was offered — look again. Nothing was put in.","details":null})",
       {{"task", "show", "--json", "T1"}, {"task", "integrate", "--json", "T1", "--commit", commit}}},
      {"put_task_in", R"({"repo":"web","id":"T1","commit":")" + commit + R"("})",
       {{shown("waiting-for-person")}, {R"({"error":"not the one you looked at"})", 1}},
       R"({"success":false,"written":false,"message":"It could not be put in: quillmere could not do this; the details say why.","details":"not the one you looked at"})",
       {{"task", "show", "--json", "T1"}, {"task", "integrate", "--json", "T1", "--commit", commit}}},
      {"put_task_in", R"({"repo":"web","id":"T1","commit":")" + commit + R"("})",
       {{shown("in-progress")}},
       R"({"success":false,"written":false,"message":"This task is no longer waiting for you — it is being built now. Nothing was done.","details":null})",
       {{"task", "show", "--json", "T1"}}},
      {"look_at_change", R"({"repo":"web","id":"T1"})",
       {{R"({"id":"T1","commit":"c1","base":"b","files":[{"path":"<a>","added":12,"removed":0,"rules":true},{"path":"bin","added":null,"rules":false}],)"
         R"("cleared":false,"why_not":"tool words","why_not_code":"task-no-change","why_not_params":{"id":"T1"},"rules_diff":"d","cut":true})"}},
       R"({"commit":"c1","files":[{"path":"<a>","stat":"+12 −0","rules":true},{"path":"bin","stat":"binary","rules":false}],)"
       R"("rules":true,"rules_diff":"d","cut":true,"cleared":false,"why_not":"This task has no change yet, so there is nothing to look at or put in."})",
       {{"task", "diff", "--json", "T1"}}},
      {"look_at_change", R"({"repo":"web","id":"T1"})",
       {{R"({"commit":"c1","files":[],"cleared":true,"why_not":null,"why_not_code":null,"cut":false})"}},
       "\"could not read the tasks' answer (diff): missing field `rules_diff` at line 1 column 88\"",
       {{"task", "diff", "--json", "T1"}}},
      {"get_task", R"({"repo":"web","id":"-x"})", {}, "\"'-x' is not a task id\"", {}},
      {"get_task", R"({"repo":"web","id":"T1"})",
       {{R"({"task":)" + task_json + R"(,"claim":null,"notes":[],"concerns":[]})"}},
       "\"could not read the tasks' answer (show): invalid type: null, expected struct WireClaim at line 1 column 138\"",
       {{"task", "show", "--json", "T1"}}},
  };
  for (const Case& c : cases) {
    fake.reset();
    // The tool numbers its calls from 1, while the vector counts from 0.
    for (std::size_t i = 0; i < c.calls.size(); ++i) fake.answer(int(i) + 1, c.calls[i].out, c.calls[i].code);
    ProbeRun run = testing::run_probe(iso, {probe_call(c.cmd, c.args)},
                                      {{"QMR_APP_CLI", fake.path()}, {"FAKE_QMR_DIR", fake.dir()}});
    ASSERT_EQ(run.answers.size(), 1u) << run.err;
    // A want that begins with a quote is a plain JSON string, which marks a call that fails with
    // err. The others are objects and are wrapped as ok.
    const bool refused = c.want.front() == '"';
    EXPECT_EQ(run.answers[0], refused ? "{\"err\":" + c.want + "}" : ok_line(c.want)) << c.cmd << " " << c.args;
    // An exact count shows that no further verb ran after the failing one, for example no move to
    // in-progress after a failed note. It has to stop the test, since the loop below reads the
    // words of that many calls.
    ASSERT_EQ(fake.calls(), int(c.words.size())) << c.cmd << " " << c.args;
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(fake.words(int(i) + 1), c.words[i]) << c.cmd;
  }
}

}  // namespace
}  // namespace qmr
