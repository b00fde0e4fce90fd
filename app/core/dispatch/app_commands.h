#pragma once
// The bodies of the commands the app's shell carries out itself: the settings commands,
// the UI language, the snapshot, the task counts and the name check.
#include "app/core/dispatch/call.h"
#include "app/core/desktop/settings.h"

namespace qmr::app {

Answer get_settings(Call& ctx, const Args& args);
Answer get_settings_problem(Call& ctx, const Args& args);
Answer set_notifications_enabled(Call& ctx, const Args& args);
Answer set_welcome_seen(Call& ctx, const Args& args);
Answer set_show_dock_icon(Call& ctx, const Args& args);
Answer set_theme(Call& ctx, const Args& args);
Answer set_language(Call& ctx, const Args& args);
Answer ui_language(Call& ctx, const Args& args);

Answer get_snapshot(Call& ctx, const Args& args);
Answer get_task_counts(Call& ctx, const Args& args);
Answer check_name(Call& ctx, const Args& args);

}  // namespace qmr::app
