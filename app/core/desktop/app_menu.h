#pragma once
// The app menu in both languages, and what its own two items do.
#include <string_view>

#include "app/core/desktop/shell.h"

namespace qmr::app {

// The menu bar: the application menu, File, Edit, View, Window, Help. Only "settings" and
// "getting-started" are the app's own items; the rest are the platform's standard items.
MenuSpec build_app_menu(bool german);

// "getting-started" shows the main window and opens the welcome view; "settings" opens the
// settings window on a thread of its own, titled in German when `german`; other ids do
// nothing.
void on_menu_event(Shell& shell, std::string_view id, bool german);

}  // namespace qmr::app
