/*
 * Opens or brings back the settings window, and passes the settings page's request for a setup
 * check to the main window; both requests answer null.
 */
#include "app/core/desktop/settings_window.h"

#include <string>

#include "app/core/texts/i18n.h"
#include "app/core/desktop/reveal.h"

namespace qmr::app {

void open_settings_window(Shell& shell, bool german) {
  if (shell.window_exists("settings")) {
    shell.unminimize_window("settings");
    shell.show_window("settings");
    shell.focus_window("settings");
    return;
  }
  // The numbers are width 560 and height 640, with a minimum of 480 by 360.
  shell.create_window({"settings", "/settings", app_text(german, "settings-window-title"), 560, 640, 480, 360});
  shell.focus_window("settings");
}

Answer open_settings(Call& ctx, const Args&) {
  open_settings_window(ctx.shell, ctx.german);
  return Answer::null();
}

Answer open_check_setup(Call& ctx, const Args&) {
  show_main_window(ctx.shell);
  (void)emit_to_main(ctx.shell, "quillmere://check-setup");
  return Answer::null();
}

}  // namespace qmr::app
