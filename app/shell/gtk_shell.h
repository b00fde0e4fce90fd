#pragma once
// The app's windows on Linux: GTK 3 windows holding WebKitGTK views of the app's own
// site, served from the embedded asset table over the app's own URI scheme.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/desktop/assets.h"
#include "app/core/dispatch/environment.h"
#include "app/core/dispatch/ipc_entry.h"
#include "app/core/desktop/shell.h"

namespace qmr::app {

class GtkShell final : public Shell {
 public:
  GtkShell(const AssetTable& assets, AppEnvironment env, int argc, char** argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop: makes `first` (the main window), then runs `ready` on the main
  // thread before any other event. A second launch of the app activates this one instead.
  // Answers the exit code given to exit().
  int run(IpcEntry& entry, const WindowSpec& first, std::function<void()> ready);

  void set_handlers(ShellHandlers handlers) override;
  void create_window(const WindowSpec& spec) override;
  bool window_exists(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void set_window_title(const std::string& label, const std::string& title) override;
  void close_window(const std::string& label) override;
  void set_skip_taskbar(const std::string& label, bool skip) override;
  void emit(const std::string& event, const std::optional<std::string>& target,
            const std::string& payload_json) override;
  void set_app_menu(const MenuSpec& menu) override;
  void set_tray_title(const std::string& title) override;
  void set_tray_tooltip(const std::string& tooltip) override;
  void set_tray_menu(const std::vector<TrayItemSpec>& items) override;
  void notify(const std::string& title, const std::string& body) override;
  void open_dialog(const std::string& parent_label, const std::string& options_json, DialogReply reply) override;
  void message_dialog(const std::string& parent_label, const std::string& args_json, DialogReply reply) override;
  bool open_url(const std::string& url) override;
  bool reveal_file(const std::string& path) override;
  std::string data_dir() override;
  void run_on_main(std::function<void()> work) override;
  void restart() override;
  void exit(int code) override;

  struct Impl;

 private:
  // Runs `work` on the main thread and waits for it (at once when already there).
  void on_main_and_wait(const std::function<void()>& work);

  std::unique_ptr<Impl> impl_;
};

}  // namespace qmr::app
