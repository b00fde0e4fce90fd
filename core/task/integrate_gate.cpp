/*
 * Decides whether a task's change may go onto the trunk. The gate asks the provider for the task's
 * changes, then its requests, then the standing of the last request, and stops at the first answer
 * that blocks. A failed provider call is handed back with its own error, while a negative decision
 * becomes a coded refusal. The gate itself merges nothing: success only returns the change that
 * may go in.
 */
#include "core/task/integrate_gate.h"

#include "core/task/text_forms.h"
#include "core/text.h"

namespace qmr {
namespace {


TaskError refusal(std::string text, std::string_view code, const std::string& task,
                  Params more = {}) {
  more.emplace("id", task);
  return TaskError::coded(make_refusal(std::move(text), code, std::move(more)));
}

}  // namespace

TaskResult<Change> integrate_gate(TaskProvider& provider, const std::string& task) {
  // Only the sentences use this flattened copy. Provider calls and the refusal's "id" parameter
  // get `task` as it came, so lookups stay exact while a line break in the id cannot split a
  // message.
  const std::string id = one_line(task);
  auto changes = provider.changes(task);
  if (!changes) return err(std::move(changes.error()));
  if (changes->empty())
    return err(refusal("task " + id + " has no change to integrate \u2014 offer one first (qmr task submit)",
                       "task-no-change", task));
  // The last entry counts as the newest, so the gate depends on the provider listing changes
  // oldest first. The empty check above must stay ahead of back(), and the reference is valid only
  // while `changes` lives.
  const Change& newest = changes->back();

  auto requests = provider.requests(task);
  if (!requests) return err(std::move(requests.error()));
  if (requests->empty())
    return err(refusal("task " + id +
                           "'s change has not been checked \u2014 offer it (qmr task submit) and "
                           "let another member check it first",
                       "task-not-checked", task));
  const Request& offered = requests->back();
  // Only commits are compared; a different branch or summary does not block. With changes c0ffee1
  // then beef222 and the last offer at c0ffee1, the gate stops here and never asks for the
  // standing.
  if (offered.change.commit != newest.commit)
    return err(refusal("task " + id + " has a newer change (" + one_line(newest.commit) +
                           ") than the one that was checked (" + one_line(offered.change.commit) +
                           ") \u2014 offer it again so it can be checked",
                       "task-newer-change", task));

  auto standing = provider.standing(offered.id);
  if (!standing) return err(std::move(standing.error()));
  switch (standing->kind) {
    case Standing::Kind::Recorded:
      // `verdict` defaults to Approved in every Standing, so it means something only under
      // Recorded. Reading it before the kind would let an unchecked request through.
      if (standing->verdict == Verdict::Approved) return offered.change;
      return err(refusal("the check of task " + id +
                             "'s change asked for changes \u2014 nothing goes in until a later "
                             "offer is approved",
                         "task-changes-asked", task));
    case Standing::Kind::NoVerdict:
      return err(refusal("task " + id +
                             "'s change has not been checked yet \u2014 it goes in once another "
                             "member has approved it",
                         "task-not-approved-yet", task));
    case Standing::Kind::NotCleared:
      return err(refusal("task " + id + "'s change is not cleared yet: " + one_line(standing->why) +
                             " \u2014 it goes in once that is given",
                         "task-not-cleared", task, {{"what", standing->why}}));
    // Leaves the switch instead of returning, so the refusal below also covers a kind outside the
    // enum: whatever is not a recorded approval is refused.
    case Standing::Kind::Unknown:
      break;
  }
  return err(refusal("nobody can say whether task " + id + "'s change was approved: " +
                         one_line(standing->why) + ". Find out why (qmr task standing " +
                         one_line(offered.id) + ") before putting it in",
                     "task-check-unknown", task, {{"why", standing->why}}));
}

// Carries no "id" parameter, since a missing trunk concerns the whole project rather than one
// task.
TaskError no_trunk_refusal() {
  return TaskError::coded(make_refusal(
      "nothing says which branch this project's finished work goes onto: its AGENTS.md has "
      "no 'trunk:' line, this checkout is on no branch, and origin names no default one. "
      "Write a 'trunk:' line \u2014 guessing here merges work onto a branch nobody reads and "
      "reports it as done",
      "task-no-trunk"));
}

}  // namespace qmr
