#pragma once
// Everything the app asks of the window system goes through this one interface, so that
// app/core builds and is tested without any GUI package: the GTK + WebKitGTK shell in
// app/shell implements it for the real program, the probe's recording shell for tests.
//
// Threads: every method may be called from any thread. Implementations hand window,
// menu and tray work to the main thread themselves (run_on_main); methods that answer a
// value (window_visible, data_dir) may block until the main thread has answered.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmr::app {

// A window of the app's own site. `route` is the site path it opens ("/" or "/settings").
struct WindowSpec {
  std::string label;
  std::string route;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The app menu, platform-neutral. A standard item is one the platform draws itself
// (Undo, Copy, Quit, …); a custom item reports its id through the shell's menu handler.
struct MenuItemSpec {
  enum class Kind { Custom, Standard, Separator, Submenu };
  Kind kind = Kind::Custom;
  std::string id;     // Custom: reported when chosen; Standard: the standard item's name
  std::string text;   // shown text (Custom and Submenu)
  std::string accelerator;  // e.g. "CmdOrCtrl+," or empty
  std::vector<MenuItemSpec> items;  // Submenu
};
struct MenuSpec {
  std::vector<MenuItemSpec> menus;  // each a Submenu
};

struct TrayItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// What a dialog answered: a JSON value as text ("null" when cancelled), or an error text.
struct DialogAnswer {
  bool ok = true;
  std::string json;
};
using DialogReply = std::function<void(DialogAnswer)>;

// Events reach the app through these handlers, which the app installs once.
struct ShellHandlers {
  std::function<void(const std::string& item_id)> menu_item;   // app menu custom item
  std::function<void(const std::string& item_id)> tray_item;   // tray menu item
  std::function<void()> tray_primary_click;                    // tray icon clicked
  std::function<void()> reopen;                                // second launch / dock click
  std::function<void()> exit_requested;                        // WM quit, SIGTERM, SIGINT
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_handlers(ShellHandlers handlers) = 0;

  // Windows, by label. A close of "main" hides it (the shell prevents the close).
  virtual void create_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void set_window_title(const std::string& label, const std::string& title) = 0;
  virtual void close_window(const std::string& label) = 0;
  virtual void set_skip_taskbar(const std::string& label, bool skip) = 0;

  // Sends an event to every window (target empty) or to the window of that label. The
  // payload is one JSON value as text.
  virtual void emit(const std::string& event, const std::optional<std::string>& target,
                    const std::string& payload_json) = 0;

  virtual void set_app_menu(const MenuSpec& menu) = 0;

  virtual void set_tray_title(const std::string& title) = 0;
  virtual void set_tray_tooltip(const std::string& tooltip) = 0;
  virtual void set_tray_menu(const std::vector<TrayItemSpec>& items) = 0;

  // Title and body are plain text; the shell escapes whatever its platform would read as
  // markup.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // Dialogs answer later, on any thread. `options_json` is the page's options object.
  virtual void open_dialog(const std::string& parent_label, const std::string& options_json,
                           DialogReply reply) = 0;
  virtual void message_dialog(const std::string& parent_label, const std::string& args_json,
                              DialogReply reply) = 0;

  // The URL has already passed the opener's scope. False when nothing could open it.
  virtual bool open_url(const std::string& url) = 0;
  virtual bool reveal_file(const std::string& path) = 0;

  // The app's data folder (holds settings.json); empty when no home folder is known.
  virtual std::string data_dir() = 0;

  virtual void run_on_main(std::function<void()> work) = 0;
  // Replaces the process with a new start of the app's own executable.
  virtual void restart() = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace qmr::app
