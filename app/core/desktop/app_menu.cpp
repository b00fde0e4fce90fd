/*
 * Builds the six menus of the app's menu bar as plain data and acts on clicks of the two custom
 * items in it. build_app_menu looks up each text but the product name in the chosen language and
 * pairs it with an id that is the same in both. on_menu_event is handed such an id and must spell
 * the two custom ones exactly as the builder does. Nothing is kept between calls, so a change of
 * language takes a newly built menu.
 */
#include "app/core/desktop/app_menu.h"

#include <string>

#include "app/core/desktop/identity.h"
#include "app/core/desktop/reveal.h"
#include "app/core/desktop/settings_window.h"
#include "app/core/texts/i18n.h"

namespace qmr::app {

namespace {

using Kind = MenuItemSpec::Kind;

// Holds the language so that the lookups below name only their text code: t("menu-file") gives
// "File", or "Ablage" when german is set.
struct Texts {
  bool german;
  std::string operator()(std::string_view code) const { return app_text(german, code); }
};

// The five values follow the field order of MenuItemSpec: kind, id, text, shortcut, nested items.
MenuItemSpec standard(std::string id, std::string text) { return {Kind::Standard, std::move(id), std::move(text), "", {}}; }
MenuItemSpec separator() { return {Kind::Separator, "", "", "", {}}; }
MenuItemSpec submenu(std::string id, std::string text, std::vector<MenuItemSpec> items) {
  return {Kind::Submenu, std::move(id), std::move(text), "", std::move(items)};
}

}  // namespace

MenuSpec build_app_menu(bool german) {
  Texts t{german};
  MenuSpec menu;
  // The title is the product name itself, so it reads the same in both languages.
  menu.menus.push_back(submenu("app", std::string(kProductName),
                               {
                                   standard("About", t("menu-about-quillmere")),
                                   separator(),
                                   {Kind::Custom, "settings", t("menu-settings"), "CmdOrCtrl+,", {}},
                                   separator(),
                                   standard("Services", t("menu-services")),
                                   separator(),
                                   standard("Hide", t("menu-hide-quillmere")),
                                   standard("HideOthers", t("menu-hide-others")),
                                   separator(),
                                   standard("Quit", t("menu-quit-quillmere")),
                               }));
  // CloseWindow stands here and again in the window menu, so an item id is not unique across the
  // bar.
  menu.menus.push_back(submenu("file", t("menu-file"),
                               {standard("CloseWindow", t("menu-close-window"))}));
  menu.menus.push_back(submenu("edit", t("menu-edit"),
                               {
                                   standard("Undo", t("menu-undo")),
                                   standard("Redo", t("menu-redo")),
                                   separator(),
                                   standard("Cut", t("menu-cut")),
                                   standard("Copy", t("menu-copy")),
                                   standard("Paste", t("menu-paste")),
                                   standard("SelectAll", t("menu-select-all")),
                               }));
  menu.menus.push_back(submenu("view", t("menu-view"),
                               {standard("Fullscreen", t("menu-enter-full-screen"))}));
  // The ids "window" and "help" mark the platform's window and help menus.
  menu.menus.push_back(submenu("window", t("menu-window"),
                               {
                                   standard("Minimize", t("menu-minimize")),
                                   standard("Zoom", t("menu-zoom")),
                                   separator(),
                                   standard("CloseWindow", t("menu-close-window")),
                               }));
  menu.menus.push_back(submenu("help", t("menu-help"),
                               {{Kind::Custom, "getting-started", t("menu-getting-started"), "", {}}}));
  return menu;
}

void on_menu_event(Shell& shell, std::string_view id, bool german) {
  if (id == "getting-started") {
    // The window comes forward before the welcome event goes out. The result of the emit is
    // dropped because its one error is a malformed event name, and this fixed name passes that
    // check.
    show_main_window(shell);
    (void)emit_to_main(shell, "quillmere://show-welcome");
  } else if (id == "settings") {
    // The shell carries out window work at once when asked on its main thread, so the
    // handler needs no thread of its own.
    open_settings_window(shell, german);
  }
}

}  // namespace qmr::app
