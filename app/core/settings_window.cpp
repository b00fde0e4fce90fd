/*
 * Opens the app's windows on request. An existing settings window is brought back instead of being
 * created twice, and the setup check is started by an event to the main window.
 */
#include "app/core/settings_window.h"

#include <string>

#include "app/core/lang.h"

namespace qmr::app {

void open_settings_window(Shell& shell) {
  if (shell.window_exists("settings")) {
    shell.unminimize_window("settings");
    shell.show_window("settings");
    shell.focus_window("settings");
    return;
  }
  shell.create_window({"settings", "/settings", std::string(pick({"Settings", "Einstellungen"})), 560, 640, 480, 360});
  shell.focus_window("settings");
}

Answer open_settings(Context& ctx, const Args&) {
  open_settings_window(ctx.shell);
  return Answer::null();
}

Answer open_check_setup(Context& ctx, const Args&) {
  ctx.shell.show_window("main");
  ctx.shell.unminimize_window("main");
  ctx.shell.focus_window("main");
  // Sent after the window is shown and focused, with null as its payload.
  ctx.emit("quillmere://check-setup", std::string("main"), "null");
  return Answer::null();
}

}  // namespace qmr::app
