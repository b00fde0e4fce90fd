#pragma once
// The settings window (one at most, opened from the page or the app menu) and the settings
// page's request that the main window check this computer.
#include "app/core/dispatch/call.h"

namespace qmr::app {

// Shows and focuses the settings window, making it first (titled in German when `german`)
// when there is none.
void open_settings_window(Shell& shell, bool german);

Answer open_settings(Call& ctx, const Args& args);
Answer open_check_setup(Call& ctx, const Args& args);

}  // namespace qmr::app
