/*
 * Answers the request for one task's detail view. get_task finds the project, reads the task, asks
 * which ids are the person's and, only for a blocked task, reads the board; build_task_detail then
 * joins these into one written record without running anything itself. The first failed step ends
 * the request with its sentence, except for the board, which only adds names to the blockers.
 */
#include "app/core/tasks/tasks_detail.h"

#include <algorithm>

#include "app/core/texts/i18n.h"
#include "app/core/tasks/tasks_view.h"

namespace qmr::app {

Result<WireShow, std::string> read_task_show(const TaskContext& context, std::string_view id) {
  // Checked before the run so that an id beginning with "-" cannot reach the tool as an option.
  if (auto refused = check_task_id(context.german, id)) return err(std::move(*refused));
  auto answer = run_task_verb(context, "show", {std::string(id)});
  // Passed on as it came, possibly with the tool's reasons between control characters, so callers
  // must put it through clean_task_text before showing it.
  if (!answer) return err(std::move(answer).error());
  auto show = read_wire<WireShow>(answer->text, answer->value);
  if (!show) return err(answer_unreadable_text(context.german, "show", show.error()));
  return std::move(*show);
}

std::string build_task_detail(bool german, const WireShow& show, const std::vector<std::string>& person_ids,
                              const std::vector<WireTask>& board) {
  const WireTask& task = show.task;
  const bool waiting = task.state == "waiting-for-person";
  const bool released = is_released(task);
  // Released but waiting for another task, it is not ready to start.
  const bool blocked = !task.blocked_by.empty();
  // Only the wording changes here; the record still carries the task's own state beside it.
  const std::string word = blocked && released && task.state == "not-started"
                               ? app_text(german, "task-waiting-for-another")
                               : task_state_word(german, task.state, released);
  // Whoever holds the claim goes before the assignee; with neither, the holder is empty and the
  // task is not the person's.
  const std::optional<WireActor>& holder = show.claim.held_by ? show.claim.held_by : task.assignee;
  // A member is never the person, even when its id happens to be one of theirs.
  const bool yours = holder && holder->kind != "member" &&
                     std::find(person_ids.begin(), person_ids.end(), holder->id) != person_ids.end();

  std::vector<BlockerView> blockers;
  // Keeps the order of the task's own list. A blocker the board does not have is still listed,
  // with its id as the reference and no title.
  for (const std::string& id : task.blocked_by) {
    auto known = std::find_if(board.begin(), board.end(), [&](const WireTask& t) { return t.id == id; });
    if (known != board.end())
      blockers.push_back({id, known->reference, known->title});
    else
      blockers.push_back({id, id, std::nullopt});
  }
  std::vector<NoteView> notes;
  for (const WireNote& note : show.notes) notes.push_back(note_view(german, note, person_ids));
  std::vector<std::string> concerns;
  for (const WireConcern& concern : show.concerns) concerns.push_back(concern_text(concern));
  // Filled by position, so the order must follow the fields of TaskDetail. The question is looked
  // for only while the task waits for a person, and the commit is that of the last change, absent
  // when there are none.
  const TaskDetail detail{task.id,
                          task.reference,
                          task.title,
                          task.description,
                          task.state,
                          word,
                          std::move(blockers),
                          holder ? std::optional(who_word(german, *holder, person_ids)) : std::nullopt,
                          yours,
                          released,
                          waiting,
                          std::move(notes),
                          waiting ? std::optional(find_choices(german, show, person_ids)) : std::nullopt,
                          std::move(concerns),
                          show.changes.empty() ? std::nullopt : std::optional(show.changes.back().commit)};
  return record::write(detail);
}

Answer get_task(Call& ctx, const Args& args) {
  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return Answer::refuse(context.error());
  auto show = read_task_show(*context, args.get<std::string>("id"));
  // The person sees the sentence alone; the tool's reasons are split off and dropped.
  if (!show) return Answer::refuse(clean_task_text(show.error()).message);
  auto ids = task_who(*context);
  if (!ids) return Answer::refuse(clean_task_text(ids.error()).message);
  // The titles of the tasks it waits for; without the board they are named by id alone.
  std::vector<WireTask> board;
  // Reading the board costs another run of the tool, so it is skipped when nothing blocks the
  // task. If that run fails the board stays empty and the answer is still given.
  if (!show->task.blocked_by.empty()) {
    if (auto list = read_task_list(*context)) board = std::move(list->tasks);
  }
  return Answer::value(build_task_detail(ctx.german, *show, *ids, board));
}

}  // namespace qmr::app
