#include "app/core/desktop/app_menu.h"

#include <string>

#include "app/core/desktop/identity.h"
#include "app/core/desktop/reveal.h"
#include "app/core/desktop/settings_window.h"

namespace qmr::app {

namespace {

using Kind = MenuItemSpec::Kind;

struct Texts {
  bool german;
  std::string operator()(std::string_view en, std::string_view de) const { return std::string(german ? de : en); }
};

MenuItemSpec standard(std::string id, std::string text) { return {Kind::Standard, std::move(id), std::move(text), "", {}}; }
MenuItemSpec separator() { return {Kind::Separator, "", "", "", {}}; }
MenuItemSpec submenu(std::string id, std::string text, std::vector<MenuItemSpec> items) {
  return {Kind::Submenu, std::move(id), std::move(text), "", std::move(items)};
}

}  // namespace

MenuSpec build_app_menu(bool german) {
  Texts t{german};
  MenuSpec menu;
  menu.menus.push_back(submenu("app", std::string(kProductName),
                               {
                                   standard("About", t("About quillmere", "Über quillmere")),
                                   separator(),
                                   {Kind::Custom, "settings", t("Settings…", "Einstellungen…"), "CmdOrCtrl+,", {}},
                                   separator(),
                                   standard("Services", t("Services", "Dienste")),
                                   separator(),
                                   standard("Hide", t("Hide quillmere", "quillmere ausblenden")),
                                   standard("HideOthers", t("Hide Others", "Andere ausblenden")),
                                   separator(),
                                   standard("Quit", t("Quit quillmere", "quillmere beenden")),
                               }));
  menu.menus.push_back(submenu("file", t("File", "Ablage"),
                               {standard("CloseWindow", t("Close Window", "Fenster schließen"))}));
  menu.menus.push_back(submenu("edit", t("Edit", "Bearbeiten"),
                               {
                                   standard("Undo", t("Undo", "Widerrufen")),
                                   standard("Redo", t("Redo", "Wiederholen")),
                                   separator(),
                                   standard("Cut", t("Cut", "Ausschneiden")),
                                   standard("Copy", t("Copy", "Kopieren")),
                                   standard("Paste", t("Paste", "Einsetzen")),
                                   standard("SelectAll", t("Select All", "Alles auswählen")),
                               }));
  menu.menus.push_back(submenu("view", t("View", "Darstellung"),
                               {standard("Fullscreen", t("Enter Full Screen", "Vollbildmodus"))}));
  // The ids "window" and "help" mark the platform's window and help menus.
  menu.menus.push_back(submenu("window", t("Window", "Fenster"),
                               {
                                   standard("Minimize", t("Minimize", "Minimieren")),
                                   standard("Zoom", t("Zoom", "Zoomen")),
                                   separator(),
                                   standard("CloseWindow", t("Close Window", "Fenster schließen")),
                               }));
  menu.menus.push_back(submenu("help", t("Help", "Hilfe"),
                               {{Kind::Custom, "getting-started", t("Getting Started", "Erste Schritte"), "", {}}}));
  return menu;
}

void on_menu_event(Shell& shell, std::string_view id) {
  if (id == "getting-started") {
    show_main_window(shell);
    (void)emit_to_main(shell, "quillmere://show-welcome");
  } else if (id == "settings") {
    // The shell carries out window work at once when asked on its main thread, so the
    // handler needs no thread of its own.
    open_settings_window(shell);
  }
}

}  // namespace qmr::app
