/*
 * Shows the change a waiting task offers and puts it in. `look_at_change` runs the reading verb
 * `diff` and answers a refusal when something fails. `put_task_in` checks its input and the task's
 * state first, then runs `integrate`, sets the state to done and syncs, in that order and ending
 * at the first failure; its failures come back as ordinary values built by `task_write_reply`.
 */
#include "app/core/tasks/tasks_trunk.h"

#include "app/core/texts/i18n.h"
#include "app/core/tasks/tasks_detail.h"
#include "app/core/tasks/tasks_write.h"
#include "core/githash.h"
#include "core/json.h"

namespace qmr::app {

std::string diff_view_json(bool german, const WireDiff& diff) {
  DiffView view{diff.commit, {}, false, diff.rules_diff, diff.cut, diff.cleared, diff.why_not};
  for (const WireDiffFile& f : diff.files) {
    view.rules = view.rules || f.rules;
    // Counts are shown when both are there, even if one is 0: 0 and 2 give `+0 −2`. With either
    // missing, the file gets the word for a binary one.
    view.files.push_back({f.path,
                          f.added && f.removed ? "+" + std::to_string(*f.added) + " \u2212" + std::to_string(*f.removed)
                                               : app_text(german, "task-binary"),
                          f.rules});
  }
  // A coded reason is put in the app's own words; the tool's sentence is English only.
  if (diff.why_not_code)
    view.why_not = refusal_text(german, *diff.why_not_code, diff.why_not_params.value_or(TextParams{}));
  return record::write(view);
}

Answer look_at_change(Call& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return Answer::refuse(context.error());
  // Only the message is kept; the marked details are cut away.
  auto fail = [](const std::string& text) { return Answer::refuse(clean_task_text(text).message); };
  if (auto refused = check_task_id(ctx.german, id)) return fail(*refused);
  auto answer = run_task_verb(*context, "diff", {id});
  if (!answer) return fail(answer.error());
  auto diff = read_wire<WireDiff>(answer->text, answer->value);
  if (!diff) return fail(answer_unreadable_text(ctx.german, "diff", diff.error()));
  return Answer::value(diff_view_json(ctx.german, *diff));
}

Answer put_task_in(Call& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  const std::string& commit = args.get<std::string>("commit");
  auto reply = [](std::string text, bool written = false) {
    return Answer::value(task_write_reply({std::move(text), false, written}));
  };

  auto context = task_context(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!context) return reply(context.error());
  if (auto refused = check_task_id(ctx.german, id)) return reply(*refused);
  const bool german = ctx.german;
  if (!full_object_id(commit)) return reply(app_text(german, "task-not-a-change", {{"commit", commit}}));
  auto show = read_task_show(*context, id);
  if (!show) return reply(show.error());
  // The board is asked again here because the task may have moved on since the page showed it;
  // nothing has been written up to this point.
  if (show->task.state != "waiting-for-person") {
    const std::string word = state_word_in_sentence(german, show->task);
    return reply(app_text(german, "task-moved-on-nothing-done", {{"state", word}}));
  }
  // The tool puts in only the change named here, the one the person looked at.
  auto integrated = run_task_verb_coded(*context, "integrate", {id, "--commit", commit});
  if (!integrated) {
    if (integrated.error().code == "task-looked-at-another") {
      return reply(app_text(german, "task-newer-change"));
    }
    return reply(app_text(german, "task-not-put-in", {{"why", integrated.error().text}}));
  }
  auto done = run_task_verb(*context, "state", {id, "done"});
  if (!done) {
    // The change is already in the trunk, so the reply says written although the task is not done.
    return reply(app_text(german, "task-in-not-done", {{"why", done.error()}}), true);
  }
  // Reached only after both writes went through; the sync takes the success text along.
  return Answer::value(task_write_reply(
      sync_tasks(*context, app_text(german, "task-in-and-done"), german)));
}

}  // namespace qmr::app
