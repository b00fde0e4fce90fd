#include "app/core/tasks/tasks_detail.h"

#include <algorithm>

#include "app/core/texts/lang.h"
#include "app/core/tasks/tasks_choices.h"
#include "app/core/tasks/tasks_view.h"
#include "core/json.h"

namespace qmr::app {

Result<WireShow, std::string> read_task_show(const TaskContext& context, std::string_view id) {
  if (auto refused = check_task_id(id)) return err(std::move(*refused));
  auto answer = run_task_verb(context, "show", {std::string(id)});
  if (!answer) return err(std::move(answer).error());
  auto show = read_wire_show(answer->text, answer->value);
  if (!show) return err(answer_unreadable_text("show", show.error()));
  return std::move(*show);
}

std::string build_task_detail(const WireShow& show, const std::vector<std::string>& person_ids,
                              const std::vector<WireTask>& board) {
  const WireTask& task = show.task;
  const bool waiting = task.state == "waiting-for-person";
  const bool released = is_released(task);
  // Released but waiting for another task, it is not ready to start.
  const bool blocked = !task.blocked_by.empty();
  const std::string word = blocked && released && task.state == "not-started"
                               ? std::string(pick({"Waiting for another task", "Wartet auf eine andere Aufgabe"}))
                               : task_state_word(task.state, released);
  const std::optional<WireActor>& holder = show.claim.held_by ? show.claim.held_by : task.assignee;
  // A member is never the person, even when its id happens to be one of theirs.
  const bool yours = holder && holder->kind != "member" &&
                     std::find(person_ids.begin(), person_ids.end(), holder->id) != person_ids.end();

  std::string out = "{\"id\":";
  json::append_quoted(out, task.id);
  out += ",\"reference\":";
  json::append_quoted(out, task.reference);
  out += ",\"title\":";
  json::append_quoted(out, task.title);
  out += ",\"description\":";
  json::append_quoted(out, task.description);
  out += ",\"state\":";
  json::append_quoted(out, task.state);
  out += ",\"word\":";
  json::append_quoted(out, word);
  out += ",\"blocked_by\":[";
  for (std::size_t i = 0; i < task.blocked_by.size(); ++i) {
    const std::string& id = task.blocked_by[i];
    auto known = std::find_if(board.begin(), board.end(), [&](const WireTask& t) { return t.id == id; });
    if (i > 0) out += ',';
    out += "{\"id\":";
    json::append_quoted(out, id);
    out += ",\"reference\":";
    json::append_quoted(out, known != board.end() ? known->reference : id);
    out += ",\"title\":";
    if (known != board.end()) {
      json::append_quoted(out, known->title);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "],\"who\":";
  if (holder) {
    json::append_quoted(out, who_word(*holder, person_ids));
  } else {
    out += "null";
  }
  out += yours ? ",\"yours\":true" : ",\"yours\":false";
  out += released ? ",\"released\":true" : ",\"released\":false";
  out += waiting ? ",\"waiting\":true" : ",\"waiting\":false";
  out += ",\"notes\":[";
  for (std::size_t i = 0; i < show.notes.size(); ++i) {
    if (i > 0) out += ',';
    append_note_json(out, note_view(show.notes[i], person_ids));
  }
  out += "],\"question\":";
  if (waiting) {
    append_question_json(out, find_choices(show, person_ids));
  } else {
    out += "null";
  }
  out += ",\"concerns\":[";
  for (std::size_t i = 0; i < show.concerns.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, concern_text(show.concerns[i]));
  }
  out += "],\"change\":";
  if (show.changes.empty()) {
    out += "null";
  } else {
    json::append_quoted(out, show.changes.back().commit);
  }
  out += '}';
  return out;
}

Answer get_task(Call& ctx, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  auto id = args.text("id");
  if (!id) return Answer::refuse(id.error());
  auto context = task_context(ctx.runner, ctx.env, *repo);
  if (!context) return Answer::refuse(context.error());
  auto show = read_task_show(*context, *id);
  if (!show) return Answer::refuse(clean_task_text(show.error()).message);
  auto ids = task_who(*context);
  if (!ids) return Answer::refuse(clean_task_text(ids.error()).message);
  // The titles of the tasks it waits for; without the board they are named by id alone.
  std::vector<WireTask> board;
  if (!show->task.blocked_by.empty()) {
    if (auto list = read_task_list(*context)) board = std::move(list->tasks);
  }
  return Answer::value(build_task_detail(*show, *ids, board));
}

}  // namespace qmr::app
