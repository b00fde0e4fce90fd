/*
 * Carries out the person's writes to a task board and answers each with the same reply object. A
 * command opens the project's context, checks its input, runs its verbs one after another and ends
 * in sync_tasks. The first verb that fails ends the command through failed, whose flag tells
 * whether an earlier verb already took effect.
 */
#include "app/core/tasks/tasks_write.h"

#include "app/core/texts/i18n.h"
#include "app/core/tasks/tasks_detail.h"
#include "app/core/tasks/tasks_view.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// Pass written as true once a verb has changed the board; the default is for failures before that
// point.
TaskWriteOutcome failed(std::string text, bool written = false) { return {std::move(text), false, written}; }

// Failures go out as a value too, with success false, so the page gets the written flag and the
// details along with the message.
Answer reply(const TaskWriteOutcome& outcome) { return Answer::value(task_write_reply(outcome)); }


}  // namespace

// "continue", "hold" or "resume": the name as text, or an object holding only that name.
ArgResult<std::string> read_next(const Args& args, std::string_view key) {
  auto v = args.value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& next = **v;
  // {"hold": null} reads as "hold". An object with two members, or with a value other than null,
  // is left to one_of below.
  if (next.is_object() && next.members.size() == 1 && next.members[0].value.is_null()) {
    const std::string& name = next.members[0].key;
    if (name == "continue" || name == "hold" || name == "resume") return name;
    return err(args.invalid(key, "unknown variant `" + name +
                                        "`, expected one of `continue`, `hold`, `resume`"));
  }
  return args.one_of(key, {"continue", "hold", "resume"});
}

TaskWriteOutcome sync_tasks(const TaskContext& context, std::string_view message, bool german) {
  auto synced = run_task_verb(context, "sync", {});
  if (synced) return {std::string(message), true, true};
  // Still a success: the write stands in the project and only the sharing failed, so the text
  // joins the finished message with the reason.
  return {app_text(german, "tasks-not-shared-yet", {{"message", std::string(message)}, {"why", synced.error()}}), true,
          true};
}

std::string task_write_reply(const TaskWriteOutcome& outcome) {
  // The one place where a text is split into message and details, so callers may put a tool's raw
  // error into their texts.
  CleanText clean = clean_task_text(outcome.text);
  return record::write(
      TaskWriteReply{outcome.success, outcome.written, std::move(clean.message), std::move(clean.details)});
}

std::string state_word_in_sentence(bool german, const WireTask& task) {
  std::string word = task_state_word(german, task.state, is_released(task));
  return german ? word : text::to_lower(word);  // German nouns keep their capital
}

Answer new_task(Call& ctx, const Args& args) {
  const bool release = args.get<bool>("release");
  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return reply(failed(context.error()));
  const bool german = ctx.german;
  std::string title;
  // Runs of white space shrink to one space: "  Fix   the log " becomes "Fix the log". A title of
  // white space alone ends up empty and is refused before any verb runs.
  for (std::string_view word : text::split_white_space(args.get<std::string>("title"))) {
    if (!title.empty()) title += ' ';
    title += word;
  }
  if (title.empty()) return reply(failed(app_text(german, "task-give-title")));
  const std::string description(text::trim(args.get<std::string>("description")));

  qmr::Args words;
  // Joined with "=" into one word, so a description that begins with "-" is not taken for an
  // option. It has to come before the "--".
  if (!description.empty()) words.push_back("--description=" + description);
  words.push_back("--");  // a title beginning with "-" stays a title
  words.push_back(title);
  auto answer = run_task_verb(*context, "new", words);
  // Begins as an error only because a Result must hold something; each branch below replaces it.
  // read is still in scope in the last branch, which takes its error.
  Result<WireTask, std::string> task = err(std::string());
  if (!answer) {
    task = err(std::move(answer).error());
  } else if (auto read = read_wire_new(answer->text, answer->value)) {
    task = std::move(*read);
  } else {
    task = err(answer_unreadable_text(ctx.german, "new", read.error()));
  }
  if (!task)
    return reply(failed(app_text(german, "task-not-written", {{"why", task.error()}})));

  if (release) {
    // The id is the one the tool just gave in its answer to "new", so this step cannot come
    // earlier.
    auto marked = run_task_verb(*context, "mark", {task->id, "released"});
    if (!marked) {
      // Written is true here: the task exists and only its release failed. This return skips the
      // sync.
      return reply(failed(app_text(german, "task-written-not-released", {{"why", marked.error()}}), true));
    }
  }
  return reply(
      sync_tasks(*context, app_text(german, release ? "task-written-released" : "task-written"), german));
}

Answer release_task(Call& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return reply(failed(context.error()));
  // Checked before the id is handed to the tool as a word of its command.
  if (auto refused = check_task_id(ctx.german, id)) return reply(failed(*refused));
  const bool german = ctx.german;
  // Whether the task may be released is the tool's to say.
  auto marked = run_task_verb(*context, "mark", {id, "released"});
  if (!marked) {
    return reply(failed(app_text(german, "task-not-released", {{"why", marked.error()}})));
  }
  return reply(sync_tasks(*context, app_text(german, "task-released"), german));
}

Answer answer_task(Call& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  const std::string& next = args.get<std::string>("next");
  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return reply(failed(context.error()));
  if (auto refused = check_task_id(ctx.german, id)) return reply(failed(*refused));
  const bool german = ctx.german;
  const std::string note(text::trim(args.get<std::string>("text")));
  const bool resume = next == "resume";
  // Only "continue" needs a text; a hold or a resume may come without a note.
  if (next == "continue" && note.empty())
    return reply(failed(app_text(german, "task-write-answer-first")));

  // The task is read again: an answer to a task that has moved on would land on the wrong
  // question.
  auto show = read_task_show(*context, id);
  if (!show) return reply(failed(show.error()));
  // Resuming starts from a paused task; continuing and holding start from one that waits for the
  // person.
  const std::string required = resume ? "paused" : "waiting-for-person";
  if (show->task.state != required) {
    const std::string word = state_word_in_sentence(german, show->task);
    return reply(failed(
        app_text(german, resume ? "task-moved-on-from-hold" : "task-moved-on-nothing-written", {{"state", word}})));
  }

  if (!note.empty()) {
    // The note goes first, so if it fails the task keeps its state. The "--" lets a note begin
    // with "-".
    auto noted = run_task_verb(*context, "note", {id, "--", note});
    if (!noted) {
      return reply(failed(
          app_text(german, resume ? "task-note-not-written" : "task-answer-not-written", {{"why", noted.error()}})));
    }
  }
  // Holding moves the task to "paused"; continuing and resuming both move it to "in-progress".
  auto moved = run_task_verb(*context, "state", {id, next == "hold" ? "paused" : "in-progress"});
  if (!moved) {
    // With a note the board has already changed, so this failure reports written as true.
    if (!note.empty()) {
      return reply(failed(app_text(german, resume ? "task-note-not-moved" : "task-answer-not-moved",
                                   {{"why", moved.error()}}),
                          true));
    }
    // Reached only without a note, which rules out "continue"; that is why just two texts are
    // chosen from.
    return reply(failed(
        app_text(german, resume ? "task-not-resumed" : "task-not-held", {{"why", moved.error()}})));
  }
  const char* done = next == "continue" ? "task-answered" : next == "hold" ? "task-held" : "task-resumed";
  return reply(sync_tasks(*context, app_text(german, done), german));
}

}  // namespace qmr::app
