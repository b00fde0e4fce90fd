// quillmere-app: the desktop app's entry.
#include <atomic>
#include <string>

#include "app/core/assets.h"
#include "app/core/ipc_entry.h"
#include "app/core/lang.h"
#include "app/core/page_bridge.h"
#include "app/core/search_path.h"
#include "app/shell/gtk_shell.h"

namespace {

using namespace qmr::app;

WindowSpec main_window() { return {"main", "/", "quillmere", 720, 560, 480, 360}; }

// Answers the page until the app's command dispatcher takes over: the window's language,
// the settings window and event listeners; every other command is refused by name.
class StartEntry final : public IpcEntry {
 public:
  explicit StartEntry(Shell& shell) : shell_(shell) {}
  void call(const std::string&, const std::string& command, const std::string&, IpcReply reply) override {
    if (command == "ui_language") {
      reply(true, ui_german() ? "\"de\"" : "\"en\"");
    } else if (command == "open_settings") {
      if (shell_.window_exists("settings")) {
        shell_.show_window("settings");
        shell_.focus_window("settings");
      } else {
        shell_.create_window({"settings", "/settings", std::string(pick({"Settings", "Einstellungen"})), 560, 640,
                              480, 360});
      }
      reply(true, "null");
    } else if (command == "plugin:event|listen") {
      reply(true, std::to_string(++listeners_));
    } else if (command == "plugin:event|unlisten") {
      reply(true, "null");
    } else {
      reply(false, json_string("Command " + command + " not found"));
    }
  }

 private:
  Shell& shell_;
  std::atomic<int> listeners_{0};
};

}  // namespace

int main(int argc, char** argv) {
  apply_search_path();
  GtkShell shell(embedded_assets(), argc, argv);
  StartEntry entry(shell);
  return shell.run(entry, main_window(), [] {});
}
