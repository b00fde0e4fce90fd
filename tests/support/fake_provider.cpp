/*
 * Stands in for a task provider with answers the test sets beforehand. Each operation first goes
 * through `ask`, which records the call as a line of text and looks up a failure planned for that
 * operation; without one, the prepared value or a plain success is returned. Nothing is simulated:
 * operations that would change something leave the prepared tasks, lists and holder as they were,
 * so a test sets the state it wants to read and checks changes through `calls`.
 */
#include "tests/support/fake_provider.h"

namespace qmr::testing {

// An actor `ann` with role `dev` becomes `ann/dev`; without a role it is just `ann`.
std::string actor_word(const Actor& actor) {
  return actor.role ? actor.id + "/" + *actor.role : actor.id;
}

// Joins the operation and its arguments with single spaces, so {"t1", "x", "on"} for set_marking
// gives `set_marking t1 x on`. Nothing is quoted, and an empty argument still adds its space,
// which expected lines must include. The call is recorded before the failure is looked up, so
// failed calls appear too. Failures go by operation alone: one entry fails every call of it,
// whatever the arguments.
std::optional<TaskError> FakeProvider::ask(const std::string& op,
                                           const std::vector<std::string>& args) {
  std::string line = op;
  for (const std::string& a : args) line += " " + a;
  calls.push_back(line);
  if (auto it = failing.find(op); it != failing.end()) return it->second;
  return std::nullopt;
}

TaskResult<std::vector<Task>> FakeProvider::list_tasks(const ListFilter& filter) {
  // Kept before `ask`, so the filter can be checked even when the call fails. It is not in the
  // recorded line and is not applied: all prepared tasks come back.
  last_filter = filter;
  if (auto e = ask("list_tasks")) return err(*e);
  return tasks;
}

TaskResult<Task> FakeProvider::show_task(const std::string& task) {
  if (auto e = ask("show_task", {task})) return err(*e);
  // The first task with the id wins. An unknown id gives a missing error without any planned
  // failure.
  for (const Task& t : tasks) {
    if (t.id == task) return t;
  }
  return err(TaskError::missing("task " + task));
}

TaskResult<Actor> FakeProvider::who() {
  if (auto e = ask("who")) return err(*e);
  return actor;
}

// The new task has a fixed id, reference and time, so results can be compared exactly. It is not
// added to `tasks`: show_task for `newid234` reports it missing unless the test puts it there.
TaskResult<Task> FakeProvider::create_task(const std::string& title,
                                           const std::string& description, const Actor& author) {
  if (auto e = ask("create_task", {title, description, actor_word(author)})) return err(*e);
  Task t;
  t.id = "newid234";
  t.reference = "#9";
  t.title = title;
  t.description = description;
  t.author = author;
  t.created_at = "2026-09-22T08:00:00Z";
  return t;
}

TaskResult<Unit> FakeProvider::set_state(const std::string& task, TaskState state,
                                         const std::string& reason) {
  if (auto e = ask("set_state", {task, std::string(state_name(state)), reason})) return err(*e);
  return Unit{};
}

TaskResult<Unit> FakeProvider::set_marking(const std::string& task, Marking marking, bool on) {
  if (auto e = ask("set_marking", {task, std::string(marking_name(marking)), on ? "on" : "off"}))
    return err(*e);
  return Unit{};
}

TaskResult<Unit> FakeProvider::set_blocked_by(const std::string& task, const std::string& blocker,
                                              bool on) {
  if (auto e = ask("set_blocked_by", {task, blocker, on ? "on" : "off"})) return err(*e);
  return Unit{};
}

// The task is only recorded; the same notes come back for any id. moves, changes and requests work
// alike.
TaskResult<std::vector<Note>> FakeProvider::notes(const std::string& task) {
  if (auto e = ask("notes", {task})) return err(*e);
  return notes_list;
}

TaskResult<std::vector<Move>> FakeProvider::moves(const std::string& task) {
  if (auto e = ask("moves", {task})) return err(*e);
  return moves_list;
}

TaskResult<Unit> FakeProvider::add_note(const std::string& task, const std::string& text,
                                        const Actor& author) {
  if (auto e = ask("add_note", {task, text, actor_word(author)})) return err(*e);
  return Unit{};
}

TaskResult<Unit> FakeProvider::add_remark(const std::string& task, const std::string& commit,
                                          const std::string& text, const Actor& author) {
  if (auto e = ask("add_remark", {task, commit, text, actor_word(author)})) return err(*e);
  return Unit{};
}

// The outcome is whatever the test prepared, and claiming does not alter what claim_holder
// answers.
TaskResult<ClaimOutcome> FakeProvider::claim(const std::string& task, const Actor& claimer) {
  if (auto e = ask("claim", {task, actor_word(claimer)})) return err(*e);
  return claim_outcome;
}

TaskResult<ClaimHolder> FakeProvider::claim_holder(const std::string& task) {
  if (auto e = ask("claim_holder", {task})) return err(*e);
  return holder;
}

TaskResult<Unit> FakeProvider::release(const std::string& task) {
  if (auto e = ask("release", {task})) return err(*e);
  return Unit{};
}

TaskResult<Unit> FakeProvider::take_over(const std::string& task, const Actor& holder_actor) {
  if (auto e = ask("take_over", {task, actor_word(holder_actor)})) return err(*e);
  return Unit{};
}

TaskResult<std::vector<Change>> FakeProvider::changes(const std::string& task) {
  if (auto e = ask("changes", {task})) return err(*e);
  return changes_list;
}

// With nobody asked, `-` fills the last place, so the recorded line keeps its number of parts. The
// returned request is not added to `requests_list`, so a later lookup of `req23456` needs it
// prepared there.
TaskResult<Request> FakeProvider::submit(const std::string& task, const Change& change,
                                         const Actor& author, const std::optional<Actor>& asked) {
  if (auto e = ask("submit", {task, change.branch, change.commit, actor_word(author),
                              asked ? actor_word(*asked) : "-"}))
    return err(*e);
  return Request{"req23456", task, change, asked};
}

TaskResult<Unit> FakeProvider::record(const std::string& task, const Change& change,
                                      const Actor& author) {
  if (auto e = ask("record", {task, change.branch, change.commit, actor_word(author)}))
    return err(*e);
  return Unit{};
}

TaskResult<Request> FakeProvider::request(const std::string& id) {
  if (auto e = ask("request", {id})) return err(*e);
  for (const Request& r : requests_list) {
    if (r.id == id) return r;
  }
  return err(TaskError::missing("request " + id));
}

TaskResult<std::vector<Request>> FakeProvider::requests(const std::string& task) {
  if (auto e = ask("requests", {task})) return err(*e);
  return requests_list;
}

TaskResult<Standing> FakeProvider::standing(const std::string& id) {
  if (auto e = ask("standing", {id})) return err(*e);
  return standing_answer;
}

TaskResult<Unit> FakeProvider::verdict(const std::string& id, Verdict verdict,
                                       const std::string& text, const Actor& author) {
  if (auto e = ask("verdict", {id, std::string(verdict_name(verdict)), text, actor_word(author)}))
    return err(*e);
  return Unit{};
}

TaskResult<Fetched> FakeProvider::fetch_change(const std::string& id) {
  if (auto e = ask("fetch_change", {id})) return err(*e);
  return fetched;
}

TaskResult<Trunk> FakeProvider::trunk() {
  if (auto e = ask("trunk")) return err(*e);
  return trunk_answer;
}

TaskResult<Unit> FakeProvider::integrate(const std::string& task) {
  if (auto e = ask("integrate", {task})) return err(*e);
  return Unit{};
}

TaskResult<SyncOutcome> FakeProvider::sync() {
  if (auto e = ask("sync")) return err(*e);
  return sync_outcome;
}

TaskResult<std::vector<Concern>> FakeProvider::concerns() {
  if (auto e = ask("concerns")) return err(*e);
  return concerns_list;
}

// The return type has no room for an error, so a failure planned for `supports` has no effect; the
// call is still recorded.
Supports FakeProvider::supports() {
  ask("supports");
  return supports_flags;
}

}  // namespace qmr::testing
