/*
 * Carries out the commands for settings, interface language, snapshot, task counts and name
 * checks. Each body gets a `Call` with the shared states, shell and language, and answers with a
 * value, null or a refusal text. The setters save first and touch windows, menus or events only
 * after the save succeeded, so a failed save leaves the visible app as it was.
 */
#include "app/core/dispatch/app_commands.h"

#include "app/core/dispatch/environment.h"
#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/projects/snapshot.h"
#include "app/core/projects/snapshot_share.h"
#include "app/core/tasks/task_counts.h"
#include "app/core/desktop/tray.h"
#include "core/json.h"
#include "core/sys/console.h"

namespace qmr::app {

// ---- settings -----------------------------------------------------------------------------

namespace {

// The language passed on is the one the call started with, so a failure while switching languages
// is still reported in the old one.
Result<Unit, std::string> save(Call& ctx, const std::function<void(Settings&)>& change) {
  return change_settings(*ctx.states.settings, ctx.shell.data_dir(), ctx.german, change);
}

// Stores the bool read under `key` with `apply`, and answers null or the save's failure.
template <class Apply>
Answer set_bool(Call& ctx, const Args& args, std::string_view key, Apply apply) {
  // Bodies run only after `read_arguments` has accepted the arguments, so the value is read here
  // without an error path.
  const bool v = args.get<bool>(key);
  auto saved = save(ctx, [&](Settings& s) { apply(s, v); });
  if (!saved) return Answer::refuse(saved.error());
  return Answer::null();
}

}  // namespace

Answer get_settings(Call& ctx, const Args&) { return Answer::value(record::write(ctx.states.settings->copy())); }

Answer get_settings_problem(Call& ctx, const Args&) {
  auto problem = ctx.states.settings->problem();
  return problem ? Answer::text(*problem) : Answer::null();
}

Answer set_notifications_enabled(Call& ctx, const Args& args) {
  return set_bool(ctx, args, "enabled", [](Settings& s, bool v) { s.notifications_enabled = v; });
}

Answer set_welcome_seen(Call& ctx, const Args& args) {
  return set_bool(ctx, args, "seen", [](Settings& s, bool v) { s.welcome_seen = v; });
}

// Does not use `set_bool`, because the window must follow the new value once it is saved. The
// shell's flag is the inverse: enabled means the taskbar entry is not skipped.
Answer set_show_dock_icon(Call& ctx, const Args& args) {
  const bool shown = args.get<bool>("enabled");
  auto saved = save(ctx, [&](Settings& s) { s.show_dock_icon = shown; });
  if (!saved) return Answer::refuse(saved.error());
  // Linux has no dock: the setting is the main window's taskbar entry.
  ctx.shell.set_skip_taskbar("main", !shown);
  return Answer::null();
}

Answer set_theme(Call& ctx, const Args& args) {
  const json::Value& value = args.get<json::Value>("theme");
  // Whatever is not the string "light" or "dark", including null or another JSON type, selects
  // System instead of being refused.
  Theme theme = Theme::System;
  if (value.is_string() && value.str == "light") theme = Theme::Light;
  if (value.is_string() && value.str == "dark") theme = Theme::Dark;
  auto saved = save(ctx, [&](Settings& s) { s.theme = theme; });
  if (!saved) return Answer::refuse(saved.error());
  ctx.emit("quillmere://theme", std::nullopt, json::quoted(theme_word(theme)));
  return Answer::null();
}

Answer set_language(Call& ctx, const Args& args) {
  const json::Value& value = args.get<json::Value>("language");
  // As with the theme, an unknown value falls back, here to Auto.
  Language language = Language::Auto;
  if (value.is_string() && value.str == "de") language = Language::De;
  if (value.is_string() && value.str == "en") language = Language::En;
  auto saved = save(ctx, [&](Settings& s) { s.language = language; });
  if (!saved) return Answer::refuse(saved.error());
  bool german = is_german(language, preferred_language(ctx.env));
  // `exchange_german` stores the new language and returns the old, so menus and title are redone
  // only on a real switch. On a German desktop, going from Auto to "de" changes the setting but
  // runs no hook. The exchange must come before the hooks, since they read the language from the
  // settings state.
  if (ctx.states.settings->exchange_german(german) != german) {
    for (const auto& follow : ctx.hooks.language_changed) follow();
    if (ctx.shell.window_exists("settings"))
      ctx.shell.set_window_title("settings", app_text(german, "settings-window-title"));
  }
  std::string word = german ? "de" : "en";
  // Sent even when the language stayed the same, and carries the resolved word, "de" or "en", not
  // the stored choice.
  ctx.emit("quillmere://language", std::nullopt, json::quoted(word));
  return Answer::text(word);
}

Answer ui_language(Call& ctx, const Args&) { return Answer::text(ctx.german ? "de" : "en"); }

// ---- snapshot, counts, names ----------------------------------------------------------------

Answer get_snapshot(Call& ctx, const Args& args) {
  auto dir = ctx.env.projects_dir();
  if (!dir)
    return Answer::refuse(app_text(ctx.german, "no-home-folder"));
  // The snapshot may be one that another caller's request collected moments ago, as the share is
  // also used by the tray.
  auto snapshot = ctx.states.snapshots->get(ctx.german, *dir, args.get<bool>("includeGithub"));
  if (!snapshot)
    return Answer::refuse(app_text(ctx.german, "projects-list-unreadable", {{"why", snapshot.error()}}));
  // Said of the collection this answer comes from, also when another poll made it within the tick.
  if (ctx.env.nonempty("QMR_APP_TIMINGS")) sys::err_line(collect_timing_line(*snapshot));
  // Member states are added for each answer, after the shared snapshot is obtained, and not as
  // part of collecting it.
  attach_member_states(ctx.german, ctx.states, snapshot->projects);
  return Answer::value(record::write(*snapshot));
}

Answer get_task_counts(Call& ctx, const Args&) {
  return Answer::value(task_counts_json(ctx.states.task_counts->copy()));
}

// Null means the name is acceptable; a refusal carries the text to show. `what` selects the rules.
Answer check_name(Call& ctx, const Args& args) {
  const std::string& value = args.get<std::string>("value");
  const std::string& what = args.get<std::string>("what");
  std::optional<std::string> problem;
  if (what == "repository") {
    // A project's name is a word of qmr's command lines and names its tmux session.
    problem = check_project_name(ctx.german, value);
    // Asked only for a well-formed name, so the first problem found is the one reported.
    if (!problem) problem = check_session_free(ctx.german, ctx.env.projects_dir(), value);
  } else if (what == "name" || what == "role" || what == "worktree" || what == "claim name") {
    // These become words of qmr's command lines, where a leading dash is an option.
    problem = check_not_dash(ctx.german, value, what);
  } else {
    problem = validate_name(ctx.german, value, what);
  }
  if (problem) return Answer::refuse(*problem);
  return Answer::null();
}

}  // namespace qmr::app
