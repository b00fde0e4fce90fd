#pragma once
// Runs one parsed task verb against the provider the front opened, for the acting actor:
// which provider operations run, in which order, what the answer says and its exit
// status. It prints nothing; the front prints the answer or the error.
#include <string>

#include "core/context.h"
#include "core/exit_status.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"
#include "core/task/grammar.h"
#include "core/task/provider.h"

namespace qmr {

// The checkout the front settled on; only the verbs that look at a change in the
// checkout itself use it.
struct CheckoutContext {
  std::string checkout;
  const Context& ctx;

  // The git port of a folder, as the command's context hands it out.
  sys::RunnerGit git(std::string folder) const { return ctx.git(std::move(folder)); }
};

// A verb that did its work: the whole answer, ending in a line feed, and the exit status
// (0, or 1 for a claim somebody else holds).
struct TaskAnswer {
  std::string text;
  ExitStatus status = kExitOk;
  friend bool operator==(const TaskAnswer&, const TaskAnswer&) = default;
};

Result<TaskAnswer, TaskError> execute_task_verb(const CheckoutContext& context,
                                                TaskProvider& provider, const Actor& actor,
                                                const TaskVerb& verb, bool json);

// The verb groups execute_task_verb hands each verb to.
// The board: list, show, new, state, note, remark, mark/unmark, blocked-by/unblock, claim,
// release, take-over, who, supports, trunk, sync.
Result<TaskAnswer, TaskError> execute_board_verb(TaskProvider& provider, const Actor& actor,
                                                 const TaskVerb& verb, bool json);
// Changes and their review: record, submit, requests, standing, verdict, fetch, examine,
// diff, integrate.
Result<TaskAnswer, TaskError> execute_change_verb(const CheckoutContext& context,
                                                  TaskProvider& provider, const Actor& actor,
                                                  const TaskVerb& verb, bool json);

// Whether a verb belongs to the change and review group.
bool is_change_verb(const TaskVerb& verb);

}  // namespace qmr
