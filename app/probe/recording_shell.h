#pragma once
// A Shell that draws nothing: it records what the app asked of the window system and
// writes every event as a line on the probe's output the moment it is emitted.
//
// Records, one JSON object each ({"call": name, …}, every text as a string):
//   create_window {label, title}; set_window_title {label, title};
//   show_window, hide_window, focus_window, unminimize_window, close_window {label};
//   set_skip_taskbar {label, skip}; set_app_menu {items: [texts of the custom items]};
//   set_tray_title {title}; set_tray_tooltip {tooltip}; set_tray_menu {items: [texts]};
//   notify {title, body}; open_dialog {window, options}; message_dialog {window, args};
//   open_url {url}; reveal_file {path}; restart; exit {code}.
// The window "main" exists from the start, visible, as the configuration makes it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/dispatch/environment.h"
#include "app/core/desktop/shell.h"

namespace qmr::app::probe {

class Output;

class RecordingShell final : public Shell {
 public:
  RecordingShell(Output& out, const AppEnvironment& env);

  // The records since the previous take, as one JSON array; forgets them.
  std::string take_records();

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
  void open_dialog(const std::string& parent_label, const std::string& options_json,
                   DialogReply reply) override;
  void message_dialog(const std::string& parent_label, const std::string& args_json,
                      DialogReply reply) override;
  bool open_url(const std::string& url) override;
  bool reveal_file(const std::string& path) override;
  std::string data_dir() override;
  void run_on_main(std::function<void()> work) override;
  void restart() override;
  void exit(int code) override;

 private:
  void record(std::string json_object);

  Output& out_;
  const AppEnvironment& env_;
  std::mutex lock_;
  std::vector<std::string> records_;
  std::set<std::string> windows_;
  std::set<std::string> visible_;
  ShellHandlers handlers_;
};

// The probe's standard output: whole lines, never interleaved, and the names of the
// events written, for probe_wait.
class Output {
 public:
  void line(const std::string& text);
  void event_line(const std::string& name, const std::string& text);
  // True once an event of that name was written since the previous wait, or arrives
  // within `ms`; every wait starts a new "since".
  bool wait_event(const std::string& name, long ms);

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> since_wait_;
};

}  // namespace qmr::app::probe
