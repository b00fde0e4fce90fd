/*
 * Checks the menu bar in both languages, the two custom items and a whole app start, all without a
 * real desktop. The menus are flattened to lines of text and compared whole, while the other two
 * tests compare the calls that CallLogShell recorded. A take() returns the calls made since the
 * one before it, so the expectations depend on the order of the steps.
 */
#include "app/core/desktop/app_menu.h"

#include <gtest/gtest.h>

#include "app/core/dispatch/app_core.h"
#include "app/core/desktop/settings.h"
#include "tests/support/fake_shell.h"
#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

// One line per menu: "Title: item, item, -, item", own items as "[id]text (shortcut)".
std::vector<std::string> outline(const MenuSpec& menu) {
  std::vector<std::string> out;
  for (const auto& top : menu.menus) {
    // The line starts with the menu's title and leaves out its id, which is why the window and
    // help ids are checked on their own below.
    std::string line = top.text + ":";
    for (const auto& item : top.items) {
      line += " ";
      switch (item.kind) {
        case MenuItemSpec::Kind::Separator: line += "-"; break;
        case MenuItemSpec::Kind::Standard: line += item.id + "=" + item.text; break;
        case MenuItemSpec::Kind::Custom:
          // The parentheses around the choice are needed: + binds tighter than ?:, so without them
          // the text before it would become part of the condition.
          line += "[" + item.id + "]" + item.text + (item.accelerator.empty() ? "" : " (" + item.accelerator + ")");
          break;
        case MenuItemSpec::Kind::Submenu: line += "submenu"; break;
      }
    }
    out.push_back(line);
  }
  return out;
}

TEST(AppMenu, BothLanguages) {
  EXPECT_EQ(outline(build_app_menu(false)),
            (std::vector<std::string>{
                "quillmere-app: About=About quillmere - [settings]Settings… (CmdOrCtrl+,) - Services=Services - "
                "Hide=Hide quillmere HideOthers=Hide Others - Quit=Quit quillmere",
                "File: CloseWindow=Close Window",
                "Edit: Undo=Undo Redo=Redo - Cut=Cut Copy=Copy Paste=Paste SelectAll=Select All",
                "View: Fullscreen=Enter Full Screen",
                "Window: Minimize=Minimize Zoom=Zoom - CloseWindow=Close Window",
                "Help: [getting-started]Getting Started",
            }));
  // The ids are those of the English list; only titles and texts change, as from CloseWindow=Close
  // Window to CloseWindow=Fenster schließen.
  EXPECT_EQ(outline(build_app_menu(true)),
            (std::vector<std::string>{
                "quillmere-app: About=Über quillmere - [settings]Einstellungen… (CmdOrCtrl+,) - Services=Dienste - "
                "Hide=quillmere ausblenden HideOthers=Andere ausblenden - Quit=quillmere beenden",
                "Ablage: CloseWindow=Fenster schließen",
                "Bearbeiten: Undo=Widerrufen Redo=Wiederholen - Cut=Ausschneiden Copy=Kopieren Paste=Einsetzen "
                "SelectAll=Alles auswählen",
                "Darstellung: Fullscreen=Vollbildmodus",
                "Fenster: Minimize=Minimieren Zoom=Zoomen - CloseWindow=Fenster schließen",
                "Hilfe: [getting-started]Erste Schritte",
            }));
  // The window and help menus carry the ids the platform knows them by.
  EXPECT_EQ(build_app_menu(false).menus[4].id, "window");
  // Counted from the app menu at 0, so 4 and 5 are the last two of the six menus.
  EXPECT_EQ(build_app_menu(false).menus[5].id, "help");
}

TEST(AppMenu, OwnItems) {
  testing::CallLogShell shell;
  shell.visible.clear();
  on_menu_event(shell, "getting-started", false);
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"show main", "unminimize main", "focus main",
                                                    "emit quillmere://show-welcome main null"}));
  // Two clicks make one window: the log holds a single create, and the second click brings the
  // existing window forward. The unknown id after them adds no call.
  on_menu_event(shell, "settings", true);
  on_menu_event(shell, "settings", true);
  on_menu_event(shell, "nosuch", true);
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"create settings Einstellungen", "focus settings",
                                                    "unminimize settings", "show settings", "focus settings"}));
}

// The app's start as the desktop program does it, over the call-log shell.
TEST(AppStart, MenuTrayHandlersAndTheDueUpdateCheck) {
  testing::Isolated iso;
  testing::CallLogShell shell;
  shell.data_folder = iso.path("data");
  testing::make_dirs(shell.data_folder);
  Settings hidden;
  hidden.show_dock_icon = false;
  hidden.language = Language::De;
  // The settings must be on disk before setup runs, as the calls expected from it follow from
  // them: the hidden dock icon gives "skip_taskbar main true", the German language gives "Beenden"
  // and "aktiv".
  ASSERT_TRUE(save_settings(hidden, shell.data_folder + "/settings.json"));
  const Environment vars({{"QMR_PROJECTS_DIR", iso.path("projects")}});
  const qmr::Context context{system_runner(), vars};
  // The task poll runs beside the test and may report its counts at any moment.
  auto take = [&shell] {
    std::vector<std::string> calls = shell.take();
    // Only the count events are dropped; the rest keep their order, so the comparisons below stay
    // exact.
    std::erase_if(calls, [](const std::string& c) { return c.starts_with("emit quillmere://task-counts "); });
    return calls;
  };
  {
    AppCore core(shell, context);
    ASSERT_TRUE(core.setup({.update_check = true, .poll_threads = true}));
    EXPECT_EQ(take(), (std::vector<std::string>{"app_menu", "skip_taskbar main true",
                                                "tray_menu open=quillmere öffnen quit=Beenden", "tray_title 0",
                                                "tray_tooltip 0 aktiv"}));
    // A build without an update key writes no stamp.
    EXPECT_EQ(load_settings_or_default(shell.data_folder).last_update_check, std::nullopt);

    // A second launch while the window is visible changes nothing; after a close it
    // brings the window back.
    shell.handlers.reopen();
    EXPECT_EQ(take(), std::vector<std::string>{});
    // Plays a close: the window leaves the visible set but still exists, so reopen can show it
    // again.
    shell.visible.erase("main");
    shell.handlers.reopen();
    EXPECT_EQ(take(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    shell.handlers.tray_item("open");
    shell.handlers.tray_primary_click();
    shell.handlers.menu_item("getting-started");
    // The tray item and the tray click make three calls each. Getting Started makes three window
    // calls and sends its welcome event, which is four, so ten in all.
    EXPECT_EQ(take().size(), 3u + 3u + 4u);
    core.shutdown();  // stops and joins the poll threads
  }
}

}  // namespace
}  // namespace qmr::app
