/*
 * Checks how the board is read through qmr children, and what broken answers turn into, without
 * starting a process. A Board holds canned outputs keyed by the words after the program, its
 * script feeds them to a ScriptedRunner, and the words asked are kept in order for comparison. The
 * script points back at its Board, so the Board is declared before the runner and can be given
 * more answers between two reads.
 */
#include "core/supervise/queues.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// qmr's answers by its words (joined by blanks); words without an answer fail silently.
class Board {
 public:
  std::map<std::string, RawOutput> answers;

  ScriptedRunner::Script script() {
    return [this](const RunCall& call) -> Result<RawOutput, RunError> {
      EXPECT_EQ(call.program, "env");
      EXPECT_EQ(Args(call.args.begin(), call.args.begin() + 3), (Args{"-u", "QMR_WORKTREE", "/bin/qmr"}));
      std::string words;
      // Skips the three words `-u QMR_WORKTREE /bin/qmr`, so the question about task 4 is looked
      // up as "task show 4 --json".
      for (auto it = call.args.begin() + 3; it != call.args.end(); ++it)
        words += (words.empty() ? "" : " ") + *it;
      asked.push_back(words);
      auto found = answers.find(words);
      if (found == answers.end()) return RawOutput{"", "", 1};
      return found->second;
    };
  }
  void json(const std::string& words, const std::string& out) { answers[words] = {out, "", 0}; }
  std::vector<std::string> asked;
};

// Has to match the words asked exactly, order included: the Board compares whole strings, and any
// difference would look like a failed child.
const std::string kDevQueue = "task list --state not-started --mark released --unclaimed --unblocked --json";
const std::string kCameBack = "task list --state in-progress --unclaimed --json";

TEST(RunChild, SaysWhyAChildFailed) {
  // RawOutput is standard output, standard error and exit code. Of two `qmr:` lines on standard
  // error the last is the reason; with standard error empty it is the first line of standard
  // output, without its carriage return.
  const struct {
    RawOutput out;
    std::string error;
  } cases[] = {
      {{"", "qmr: a warning first\nqmr: then the refusal\n", 1}, "qmr: then the refusal"},
      {{"first\r\nsecond\n", "", 3}, "first"},
      {{"", "", 1}, "it failed and said nothing"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const RunCall&) -> Result<RawOutput, RunError> { return c.out; });
    auto r = run_child({runner, "qmr", "/p"}, {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(runner.calls()[0].cwd, "/p");
  }
  // Here the runner itself fails, so there is no exit code. The message names env because that is
  // the program started.
  ScriptedRunner missing([](const RunCall&) -> Result<RawOutput, RunError> {
    return err(RunError{RunError::Kind::NotFound, "env", ""});
  });
  EXPECT_EQ(run_child({missing, "qmr", "/p"}, {"x"}).error(), "env: command not found");
}

TEST(ReadQueues, AsksOnlyForRolesThatHaveMembers) {
  Board board;
  board.json("task list --json",
             R"({"tasks": [{"id": "1", "state": "paused"}, {"id": "2", "state": "being-checked"}]})");
  board.json("task list --state being-checked --unclaimed --json",
             R"({"tasks": [{"id": "2", "state": "being-checked", "title": "x"}]})");
  ScriptedRunner runner(board.script());
  Queues q = read_queues({runner, "/bin/qmr", "/p"}, {"reviewer"});
  // With no developer in the set, nothing is asked about tasks that came back, and came_back below
  // is a known empty list, not an unknown one.
  EXPECT_EQ(board.asked, (std::vector<std::string>{"task list --json",
                                                   "task list --state being-checked --unclaimed --json"}));
  EXPECT_EQ(q.board, (std::map<std::string, std::string>{{"1", "paused"}, {"2", "being-checked"}}));
  EXPECT_EQ(q.role_queues.size(), 1u);
  EXPECT_EQ(q.role_queues.at("reviewer"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(q.came_back, (std::vector<std::pair<std::string, std::string>>{}));
}

TEST(ReadQueues, WhatCannotBeReadIsUnknown) {
  Board board;
  // The id is a number, not a string, and this one task makes the whole developer queue unknown.
  board.json(kDevQueue, R"({"tasks": [{"id": 7, "state": "not-started"}]})");
  board.json("task list --state ready-to-publish --json", R"({"tasks": []})");
  board.json(kCameBack, R"({"tasks": [{"id": "4", "state": "in-progress"}, {"id": "5", "state": "in-progress"}, {"id": "6", "state": "in-progress"}]})");
  // The last change counts: "old" is passed over for "app-developer".
  board.json("task show 4 --json", R"({"changes": [{"branch": "old"}, {"branch": "app-developer"}]})");
  board.json("task show 5 --json", R"({"changes": []})");
  ScriptedRunner runner(board.script());
  const PassContext context{runner, "/bin/qmr", "/p"};
  Queues q = read_queues(context, {"developer", "maintainer"});
  EXPECT_FALSE(q.board);
  EXPECT_FALSE(q.role_queues.at("developer"));
  EXPECT_EQ(q.role_queues.at("maintainer"), (std::vector<std::string>{}));
  // Task 6 cannot be shown: the whole list is unknown.
  EXPECT_FALSE(q.came_back);
  // read_queue puts `task list` before these words and `--json` after them, which gives kDevQueue.
  EXPECT_EQ(read_queue(context, {"--state", "not-started", "--mark", "released", "--unclaimed",
                                 "--unblocked"}).error(),
            "a task without an id");

  // An answer that parses but holds no changes counts as read: task 6 gets an empty branch, like
  // task 5, and the list is known again.
  board.json("task show 6 --json", "[]");
  q = read_queues(context, {"developer"});
  EXPECT_EQ(q.came_back, (std::vector<std::pair<std::string, std::string>>{
                             {"4", "app-developer"}, {"5", ""}, {"6", ""}}));
  board.json("task list --json", R"({"items": []})");
  EXPECT_EQ(read_queue(context, {}).error(), "no tasks in the answer");
}

TEST(WhoMoved, TheLastMoveOutOfWaitingDecides) {
  auto move = [](const std::string& state, const std::string& kind) {
    return R"({"state": ")" + state + R"(", "by": {"id": "x", "kind": ")" + kind + R"("}})";
  };
  // A case without an answer leaves the Board empty, so the child fails. The third case leaves
  // waiting twice, first through a person and then through a member, and the later exit wins.
  const struct {
    std::optional<std::string> answer;
    Mover mover;
  } cases[] = {
      {R"({"moves": [)" + move("waiting-for-person", "member") + "," + move("in-progress", "person") + "]}",
       Mover::Person},
      {R"({"moves": [)" + move("waiting-for-person", "person") + "," + move("in-progress", "member") + "]}",
       Mover::NotAPerson},
      {R"({"moves": [)" + move("waiting-for-person", "member") + "," + move("in-progress", "person") + "," +
           move("waiting-for-person", "member") + "," + move("in-progress", "member") + "]}",
       Mover::NotAPerson},
      {R"({"moves": [)" + move("paused", "member") + R"(, {"state": "in-progress"}]})", Mover::NotAPerson},
      {R"({"moves": []})", Mover::NotAPerson},
      {R"({"moves": null})", Mover::CannotTell},
      {R"({"id": "3"})", Mover::CannotTell},
      {"[]", Mover::CannotTell},
      {R"({"moves": {}})", Mover::Failed},
      {"not json", Mover::Failed},
      {std::nullopt, Mover::Failed},
  };
  for (const auto& c : cases) {
    Board board;
    if (c.answer) board.json("task show 3 --json", *c.answer);
    ScriptedRunner runner(board.script());
    EXPECT_EQ(who_moved({runner, "/bin/qmr", "/p"}, "3"), c.mover) << c.answer.value_or("fails");
  }
}

TEST(CheckMovers, AsksOnlyAboutTasksThatLeftWaiting) {
  Board board;
  board.json("task show 1 --json", R"({"moves": null})");
  ScriptedRunner runner(board.script());
  Queues q;
  q.board = std::map<std::string, std::string>{{"1", "in-progress"}, {"2", "paused"}, {"3", "done"}};
  Memory memory;
  check_movers({runner, "/bin/qmr", "/p"}, memory, q);  // no states remembered yet
  EXPECT_TRUE(board.asked.empty());
  // Task 1 went from waiting to in-progress and is asked about. Task 2 went from waiting to
  // paused, task 3 was not waiting before, and task 4 is not on the board.
  memory.states = std::map<std::string, std::string>{
      {"1", "waiting-for-person"}, {"2", "waiting-for-person"}, {"3", "in-progress"}, {"4", "paused"}};
  check_movers({runner, "/bin/qmr", "/p"}, memory, q);
  EXPECT_EQ(board.asked, (std::vector<std::string>{"task show 1 --json"}));
  EXPECT_EQ(q.moved, (std::map<std::string, Mover>{{"1", Mover::CannotTell}}));
}

}  // namespace
}  // namespace qmr
