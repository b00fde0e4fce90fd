/*
 * Checks which qmr children an action runs, in which folder, and how their output becomes the
 * one-line outcome. Scripted runners stand in for the processes and keep their calls; `children`
 * cuts each call down to the words that differ.
 */
#include "core/supervise/supervise.h"

#include <gtest/gtest.h>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// The words of each qmr child after `env -u QMR_WORKTREE qmr`.
std::vector<Args> children(const ScriptedRunner& runner) {
  std::vector<Args> out;
  // The program is env and not among the arguments, so the three words dropped are `-u`,
  // `QMR_WORKTREE` and the path of qmr.
  for (const auto& call : runner.calls()) out.emplace_back(call.args.begin() + 3, call.args.end());
  return out;
}

TEST(CarryOut, EachKindRunsItsChild) {
  // Every child fails but a fresh restart.
  ScriptedRunner runner([](const RunCall& call) -> Result<RawOutput, RunError> {
    if (call.args.back() == "--fresh") return RawOutput{"", "", 0};
    // args[3] is the first word after that prefix, so a failed start of project "app" says "no
    // app" and a failed tell says "no tell".
    return RawOutput{"", "qmr: no " + call.args[3] + "\n", 1};
  });
  const PassContext context{runner, "qmr", "/projects"};
  // The strings are member, role, suffix, message and text, in that order.
  SupervisorAction start{SupervisorAction::Kind::Start, "app-developer", "developer", "", "", "x"};
  EXPECT_EQ(carry_out(context, "app", start), "refused: qmr: no app");
  start.suffix = "2";
  carry_out(context, "app", start);
  SupervisorAction restart{SupervisorAction::Kind::Restart, "app-developer", "", "", "", "x"};
  // The plain restart fails and the fresh one succeeds, which counts as done; both calls are in
  // the list below.
  EXPECT_EQ(carry_out(context, "app", restart), "done");
  SupervisorAction tell{SupervisorAction::Kind::Tell, "app-developer", "", "", "Carry on.", "x"};
  EXPECT_EQ(carry_out(context, "app", tell), "refused: qmr: no tell");
  EXPECT_EQ(children(runner), (std::vector<Args>{
                                  {"app", "developer"},
                                  {"app", "developer", "2"},
                                  {"restart", "app", "app-developer"},
                                  {"restart", "app", "app-developer", "--fresh"},
                                  {"tell", "app", "app-developer", "Carry on."},
                              }));
  EXPECT_EQ(runner.calls()[0].cwd, "/projects");

  // A project named like a qmr command is never started: the child would run the command.
  ScriptedRunner none([](const RunCall&) -> Result<RawOutput, RunError> { return RawOutput{}; });
  // The refusal comes from the check on the project's name, before any child is run, so the call
  // list stays empty.
  EXPECT_EQ(carry_out({none, "qmr", "/projects"}, "list", start),
            "refused: qmr: the project 'list' is named like the command 'qmr list', so `qmr list "
            "<role>` runs that command and can never start a member \u2014 link the project under "
            "another name");
  EXPECT_TRUE(none.calls().empty());
  SupervisorAction note{SupervisorAction::Kind::Note, "-", "", "", "", "x"};
  EXPECT_EQ(carry_out({none, "qmr", "/projects"}, "app", note), "done");
  EXPECT_TRUE(none.calls().empty());
}

TEST(CarryOut, AFailedChildIsOneLineOfTheLog) {
  // The reason is the last `qmr:` line of standard error, even with usage text after it; without
  // one, the first line there that is not empty; with nothing there, the first line of standard
  // output.
  const struct {
    std::string err, out, outcome;
  } cases[] = {
      {"qmr: who is asking?\n\nUsage: qmr task sync\n  qmr task list\n", "", "refused: qmr: who is asking?"},
      {"qmr: a warning\nqmr: the refusal\r\nUsage: qmr tell\n", "", "refused: qmr: the refusal"},
      {"\nfatal: not qmr's\nsecond\n", "", "refused: fatal: not qmr's"},
      {"", "said here\nand here\n", "refused: said here"},
      {"\n", "", "refused: it failed and said nothing"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const RunCall&) -> Result<RawOutput, RunError> {
      return RawOutput{c.out, c.err, 1};
    });
    SupervisorAction tell{SupervisorAction::Kind::Tell, "app-developer", "", "", "Carry on.", "x"};
    EXPECT_EQ(carry_out({runner, "qmr", "/projects"}, "app", tell), c.outcome) << c.err;
  }
}

}  // namespace
}  // namespace qmr
