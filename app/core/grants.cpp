/*
 * Decides from fixed tables whether a page may call a command and whether a URL may go to the
 * opener. admission_refusal turns the window's name into a grant bit, then takes one of two paths:
 * plugin commands are matched against kPluginCommands, app commands against the dispatcher and,
 * for the settings window, kSettingsCommands. No state is kept between calls.
 */
#include "app/core/grants.h"

#include <array>

#include "app/core/dispatcher.h"

namespace qmr::app {

namespace {

// The app commands the settings window may call besides the main window.
constexpr std::array<std::string_view, 15> kSettingsCommands = {
    "check_for_updates", "delete_credential", "get_settings",     "get_settings_problem",
    "get_update_state",  "install_update",    "list_credentials", "open_check_setup",
    "restart_app",       "save_credential",   "set_language",     "set_notifications_enabled",
    "set_show_dock_icon", "set_theme",        "ui_language"};

// The values are bits tested with &: Both (3) matches Main (1) and SettingsWin (2), None matches
// neither.
enum Grant : unsigned { None = 0, Main = 1, SettingsWin = 2, Both = 3 };

struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
  unsigned grant;
};

// The plugin commands the app has, with the windows granted each. The shell's core set
// (events, app facts) goes to both windows; the dialog's save, the notification and the
// updater commands exist but no page may call them: the app uses them only itself.
constexpr std::array<PluginCommand, 21> kPluginCommands = {{
    {"event", "listen", Both},
    {"event", "unlisten", Both},
    {"event", "emit", Both},
    {"event", "emit_to", Both},
    {"app", "version", Both},
    {"app", "name", Both},
    {"app", "identifier", Both},
    {"dialog", "message", Both},
    {"dialog", "open", Main},
    {"dialog", "save", None},
    {"opener", "open_url", Main},
    {"opener", "reveal_item_in_dir", Main},
    {"window", "close", SettingsWin},
    {"notification", "notify", None},
    {"notification", "is_permission_granted", None},
    {"notification", "request_permission", None},
    {"updater", "check", None},
    {"updater", "download", None},
    {"updater", "install", None},
    {"updater", "download_and_install", None},
    {"window", "hide", None},
}};

// Names are compared exactly; any other window gets no bit, so each grant test fails for it.
unsigned window_bit(std::string_view window) {
  if (window == "main") return Main;
  if (window == "settings") return SettingsWin;
  return None;
}

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

std::optional<std::string> admission_refusal(std::string_view window, std::string_view command) {
  unsigned bit = window_bit(window);
  constexpr std::string_view kPlugin = "plugin:";
  if (command.substr(0, kPlugin.size()) == kPlugin) {
    std::string_view rest = command.substr(kPlugin.size());
    std::size_t bar = rest.find('|');
    // Without a bar, substr takes the whole rest, so "plugin:dialog" still finds its plugin and
    // ends at the "not found" after the loop.
    std::string_view plugin = rest.substr(0, bar);
    bool known_plugin = false;
    for (const auto& c : kPluginCommands) known_plugin = known_plugin || c.plugin == plugin;
    if (!known_plugin) return "plugin " + std::string(plugin) + " not found";
    if (bar != std::string_view::npos) {
      std::string_view name = rest.substr(bar + 1);
      // For "plugin:dialog|open" the grant is Main: from the settings window 1 & 2 is 0 and the
      // call is refused, from main 1 & 1 lets it through.
      for (const auto& c : kPluginCommands)
        if (c.plugin == plugin && c.command == name)
          return (c.grant & bit) ? std::nullopt : std::optional(not_allowed(command));
    }
    return "Command " + std::string(command) + " not found";
  }
  if (!find_command(command)) return "Command " + std::string(command) + " not found";
  // Whatever the dispatcher knows is open to the main window at once; the settings window needs an
  // entry in its list.
  if (bit == Main) return std::nullopt;
  if (bit == SettingsWin)
    for (std::string_view c : kSettingsCommands)
      if (c == command) return std::nullopt;
  return not_allowed(command);
}

bool opener_allows(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace qmr::app
