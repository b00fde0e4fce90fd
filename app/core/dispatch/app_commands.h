#pragma once
// The bodies of the commands the app's shell carries out itself: the settings commands,
// the UI language, the snapshot, the task counts and the name check.
#include "app/core/dispatch/dispatcher.h"
#include "app/core/desktop/settings.h"

namespace qmr::app {

Answer get_settings(Context& ctx, const Args& args);
Answer get_settings_problem(Context& ctx, const Args& args);
Answer set_notifications_enabled(Context& ctx, const Args& args);
Answer set_welcome_seen(Context& ctx, const Args& args);
Answer set_show_dock_icon(Context& ctx, const Args& args);
Answer set_theme(Context& ctx, const Args& args);
Answer set_language(Context& ctx, const Args& args);
Answer ui_language(Context& ctx, const Args& args);

Answer get_snapshot(Context& ctx, const Args& args);
Answer get_task_counts(Context& ctx, const Args& args);
Answer check_name(Context& ctx, const Args& args);

// The settings object: settings.json's members and order, compact.
std::string settings_json(const Settings& settings);

}  // namespace qmr::app
