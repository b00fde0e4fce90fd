/*
 * Turns one parsed verb into provider calls and a single answer. execute_task_verb picks the
 * verb's group, and the board group is handled here by trying the variant's alternatives in turn.
 * A handler asks the provider, hands a failed required call back as the provider's own error, and
 * otherwise builds both the JSON and the text form and lets answer() pick one. Nothing is kept
 * between calls: the state lives in the provider, and the actor's role decides what a listing or a
 * release may do.
 */
#include "core/task/executor.h"

#include <utility>

#include "core/task/text_forms.h"
#include "core/task/wire.h"

namespace qmr {
namespace {

using Answer = Result<TaskAnswer, TaskError>;

// The answer in the form asked for: the JSON object or the text, each ending in one line
// feed (a text form that is several lines already ends in one).
TaskAnswer answer(bool json, std::string json_object, std::string text,
                  ExitStatus status = kExitOk) {
  // The line feed is added to the JSON here, so the writers' objects must come without one, while
  // a text form has to bring its own. Callers build both strings before the choice is made.
  if (json) return TaskAnswer{std::move(json_object) + "\n", status};
  return TaskAnswer{std::move(text), status};
}

// Keeps the concerns whose subject is exactly `id`, in their old order. A concern about nothing in
// particular is dropped, and so is one about k3x9p2abX when the id is k3x9p2ab.
std::vector<Concern> concerns_about(std::vector<Concern> all, const std::string& id) {
  std::vector<Concern> kept;
  for (Concern& c : all) {
    if (c.about && *c.about == id) kept.push_back(std::move(c));
  }
  return kept;
}

Answer run_list(TaskProvider& p, const Actor& actor, const verbs::List& v, bool json) {
  ListFilter filter = v.filter;
  // "Mine" means the acting actor, person or member, and replaces whatever the copied filter held
  // there; its other fields, such as the states, still apply.
  if (v.mine) filter.mine = actor;
  auto tasks = p.list_tasks(filter);
  if (!tasks) return err(std::move(tasks.error()));
  auto concerns = p.concerns();
  if (!concerns) return err(std::move(concerns.error()));
  // The answer is built before concerns_listed is called, and both reads have succeeded by then. A
  // failed read therefore returns early and leaves the notices waiting.
  Answer listed = answer(json, write_wire_list(*tasks, *concerns), list_text(*tasks, *concerns));
  // A member's listing is no person seeing the notices: only a person's listing (the main
  // checkout, the app) lets them go.
  if (!actor.role) p.concerns_listed();
  return listed;
}

// Reads the task, concerns, holder, changes and notes in that order and stops at the first that
// fails. The task comes first, so an unknown id ends the verb before anything else is asked.
Answer run_show(TaskProvider& p, const verbs::Show& v, bool json) {
  auto task = p.show_task(v.id);
  if (!task) return err(std::move(task.error()));
  auto concerns = p.concerns();
  if (!concerns) return err(std::move(concerns.error()));
  // Compared with the id the provider put in the task, not with the id as it was typed.
  std::vector<Concern> about = concerns_about(std::move(*concerns), task->id);
  auto holder = p.claim_holder(v.id);
  if (!holder) return err(std::move(holder.error()));
  auto changes = p.changes(v.id);
  if (!changes) return err(std::move(changes.error()));
  auto notes = p.notes(v.id);
  if (!notes) return err(std::move(notes.error()));
  // Moves tell a person from a member; a provider that cannot has none to show, and a
  // failure to read them costs the answer nothing else.
  std::optional<std::vector<Move>> moves;
  if (p.supports().can_mark) {
    if (auto read = p.moves(v.id)) moves = std::move(*read);
  }
  // The moves go into the JSON form alone; show_text is not given them.
  return answer(json, write_wire_show(*task, *holder, *changes, *notes, about, moves),
                show_text(*task, *holder, *changes, *notes, about));
}

Answer run_claim(TaskProvider& p, const Actor& actor, const verbs::Claim& v, bool json) {
  auto claim = p.claim(v.id, actor);
  if (!claim) return err(std::move(claim.error()));
  // An answer that was not taken but names no holder also counts as claimed, so below this point
  // `held` is set and may be dereferenced.
  if (claim->taken || !claim->held)
    return answer(json, write_outcome({.id = v.id, .outcome = "claimed"}),
                  "task " + one_line(v.id) + " is yours\n");
  // A holder record may lack its actor or its time. The sentence then says "somebody" and leaves
  // the time empty instead of failing.
  Actor holder = claim->held->held_by.value_or(Actor{"somebody", std::nullopt});
  std::string since = claim->held->since.value_or("");
  // Somebody else's claim is an answer, not an error: the caller gets the full text or JSON, and
  // the failure shows in the exit status alone.
  return answer(json,
                write_outcome({.id = v.id,
                               .outcome = "held-by",
                               .by = wire_actor(holder),
                               .since = since}),
                "task " + one_line(v.id) + " is held by " + actor_text(holder) + " since " +
                    one_line(since) + "\n",
                kExitFailed);
}

Answer run_release(TaskProvider& p, const Actor& actor, const verbs::Release& v, bool json) {
  // A member may free only its own claim; a person frees any.
  if (actor.role) {
    auto holder = p.claim_holder(v.id);
    if (!holder) return err(std::move(holder.error()));
    // Ids are compared without roles, so a member can free its own claim even if it was recorded
    // under another role. A task nobody holds passes too and goes on to release.
    if (holder->held_by && holder->held_by->id != actor.id) {
      std::string id = one_line(v.id), by = actor_text(*holder->held_by);
      return err(TaskError::coded(make_refusal(
          "task " + id + " is held by " + by +
              "; only its holder or a person releases it \u2014 or wait for it to go stale and "
              "take it over (qmr task take-over " +
              id + ")",
          "task-held-by-another", {{"holder", by}, {"id", id}})));
    }
  }
  auto released = p.release(v.id);
  if (!released) return err(std::move(released.error()));
  return answer(json, write_outcome({.id = v.id, .outcome = "released"}),
                "task " + one_line(v.id) + " is free\n");
}

// Shared ending for verbs whose provider call returns nothing the answer needs. The call runs
// while the arguments are evaluated, and both strings are built even if it failed, so they may use
// the verb's fields but not the result.
template <class T>
Answer done_or(TaskResult<T> result, bool json, std::string json_object, std::string text) {
  if (!result) return err(std::move(result.error()));
  return answer(json, std::move(json_object), std::move(text));
}

}  // namespace

// get_if gives null unless the variant holds that alternative, so one branch at most runs. A new
// board verb needs a branch here, or it ends in the refusal at the bottom.
Result<TaskAnswer, TaskError> execute_board_verb(TaskProvider& p, const Actor& actor,
                                                 const TaskVerb& verb, bool json) {
  if (auto* v = std::get_if<verbs::List>(&verb)) return run_list(p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Show>(&verb)) return run_show(p, *v, json);
  if (auto* v = std::get_if<verbs::New>(&verb)) {
    auto task = p.create_task(v->title, v->description, actor);
    if (!task) return err(std::move(task.error()));
    // task_line returns the line without its end, so the line feed is added here.
    return answer(json, write_wire_new(*task), task_line(*task) + "\n");
  }
  if (auto* v = std::get_if<verbs::State>(&verb)) {
    std::string_view state = state_name(v->state);
    return done_or(p.set_state(v->id, v->state, v->reason), json,
                   write_outcome(
                       {.id = v->id, .outcome = "state-set", .state = std::string(state)}),
                   "task " + one_line(v->id) + " is now " + std::string(state) + "\n");
  }
  if (auto* v = std::get_if<verbs::Note>(&verb)) {
    return done_or(p.add_note(v->id, v->text, actor), json,
                   write_outcome({.id = v->id, .outcome = "note-added"}),
                   "task " + one_line(v->id) + ": note added\n");
  }
  if (auto* v = std::get_if<verbs::Remark>(&verb)) {
    return done_or(p.add_remark(v->id, v->commit, v->text, actor), json,
                   write_outcome({.id = v->id, .outcome = "remark-added", .commit = v->commit}),
                   "task " + one_line(v->id) + ": remark added on " + one_line(v->commit) + "\n");
  }
  if (auto* v = std::get_if<verbs::Mark>(&verb)) {
    std::string_view mark = marking_name(v->marking);
    return done_or(p.set_marking(v->id, v->marking, v->on), json,
                   write_outcome({.id = v->id,
                                  .outcome = v->on ? "marked" : "unmarked",
                                  .mark = std::string(mark)}),
                   "task " + one_line(v->id) + (v->on ? " is marked " : " is no longer marked ") +
                       std::string(mark) + "\n");
  }
  if (auto* v = std::get_if<verbs::Blocked>(&verb)) {
    return done_or(p.set_blocked_by(v->id, v->blocker, v->on), json,
                   write_outcome({.id = v->id,
                                  .outcome = v->on ? "blocked" : "unblocked",
                                  .blocker = v->blocker}),
                   "task " + one_line(v->id) +
                       (v->on ? " is blocked by " : " is no longer blocked by ") +
                       one_line(v->blocker) + "\n");
  }
  if (auto* v = std::get_if<verbs::Claim>(&verb)) return run_claim(p, actor, *v, json);
  if (auto* v = std::get_if<verbs::Release>(&verb)) return run_release(p, actor, *v, json);
  if (auto* v = std::get_if<verbs::TakeOver>(&verb)) {
    // The id is printed as given here, unlike the other one-line answers.
    return done_or(p.take_over(v->id, actor), json,
                   write_outcome({.id = v->id, .outcome = "taken-over", .by = wire_actor(actor)}),
                   "task " + v->id + " is yours \u2014 the claim on it had gone stale\n");
  }
  // This verb's fields, if it has any, are not needed, so a test of the alternative is enough.
  if (std::holds_alternative<verbs::Who>(verb)) {
    auto who = p.who();
    if (!who) return err(std::move(who.error()));
    return answer(json, write_wire_who(*who), actor_text(*who) + "\n");
  }
  if (std::holds_alternative<verbs::Supports>(verb)) {
    // supports() gives a plain value and not a Result, so this verb has no failure to pass on.
    Supports s = p.supports();
    return answer(json, write_wire_supports(s), supports_text(s));
  }
  if (std::holds_alternative<verbs::Trunk>(verb)) {
    auto trunk = p.trunk();
    if (!trunk) return err(std::move(trunk.error()));
    return answer(json, write_wire_trunk(*trunk), trunk_text(*trunk));
  }
  if (std::holds_alternative<verbs::Sync>(verb)) {
    auto outcome = p.sync();
    if (!outcome) return err(std::move(outcome.error()));
    return answer(json, write_wire_sync(*outcome), sync_text(*outcome));
  }
  // Reached when a verb of the other group is handed in directly; execute_task_verb sends those
  // elsewhere.
  return err(TaskError::refused("'" + std::string(verb_word(verb)) + "' is not a board verb"));
}

bool is_change_verb(const TaskVerb& verb) { return verb_facts(verb).group == VerbGroup::Change; }

Result<TaskAnswer, TaskError> execute_task_verb(const CheckoutContext& context,
                                                TaskProvider& provider, const Actor& actor,
                                                const TaskVerb& verb, bool json) {
  // The group comes from the verb's facts, while the two executors test the alternatives
  // themselves. Both must agree: a verb filed under the wrong group ends in that executor's
  // refusal.
  if (is_change_verb(verb)) return execute_change_verb(context, provider, actor, verb, json);
  return execute_board_verb(provider, actor, verb, json);
}

}  // namespace qmr
