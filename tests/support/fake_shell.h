/*
 * Turns shell calls into text lines: an override builds its line, add() appends it under a lock,
 * and take() hands the batch over. Window queries answer from two public sets, which a test may
 * edit and which creating, showing and hiding windows keep up to date. Queries, dialogs,
 * set_handlers, open_url and reveal_file leave no line, so a test cannot see them in the log.
 */
#pragma once
// A Shell for unit tests of app/core: draws nothing and keeps every call as one line of
// text ("notify <title> | <body>", "emit <event> <target|*> <payload>", …) in order.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/desktop/shell.h"

namespace qmr::testing {

class CallLogShell final : public app::Shell {
 public:
  // Which windows exist, and which of them are visible.
  std::set<std::string> windows{"main"};
  std::set<std::string> visible{"main"};
  std::string data_folder;
  app::ShellHandlers handlers;

  // The swap empties the log under the same lock that add() takes, so a line from another thread
  // lands in this batch or the next and is not lost.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

  // Nothing in this class calls the handlers; they wait in the public field for a test to fire.
  void set_handlers(app::ShellHandlers h) override { handlers = std::move(h); }
  void create_window(const app::WindowSpec& spec) override {
    add("create " + spec.label + " " + spec.title);
    windows.insert(spec.label);
    visible.insert(spec.label);
  }
  bool window_exists(const std::string& label) override { return windows.count(label) > 0; }
  bool window_visible(const std::string& label) override { return visible.count(label) > 0; }
  // An unknown label is logged but not added to the visible set, so showing a window that was not
  // created does not make it appear.
  void show_window(const std::string& label) override {
    add("show " + label);
    if (windows.count(label)) visible.insert(label);
  }
  void hide_window(const std::string& label) override {
    add("hide " + label);
    visible.erase(label);
  }
  void focus_window(const std::string& label) override { add("focus " + label); }
  void unminimize_window(const std::string& label) override { add("unminimize " + label); }
  void set_window_title(const std::string& label, const std::string& title) override {
    add("title " + label + " " + title);
  }
  // Logs the request and leaves both sets alone, so window_exists() still answers true afterwards.
  void close_window(const std::string& label) override { add("close " + label); }
  void set_skip_taskbar(const std::string& label, bool skip) override {
    add("skip_taskbar " + label + (skip ? " true" : " false"));
  }
  void emit(const std::string& event, const std::optional<std::string>& target,
            const std::string& payload_json) override {
    add("emit " + event + " " + (target ? *target : "*") + " " + payload_json);
  }
  void set_app_menu(const app::MenuSpec&) override { add("app_menu"); }
  void set_tray_title(const std::string& title) override { add("tray_title " + title); }
  void set_tray_tooltip(const std::string& tooltip) override { add("tray_tooltip " + tooltip); }
  // Items with ids a and b give "tray_menu a=Open b=Quit"; an empty list gives the bare word.
  void set_tray_menu(const std::vector<app::TrayItemSpec>& items) override {
    std::string line = "tray_menu";
    for (const auto& i : items) line += " " + i.id + "=" + i.text;
    add(line);
  }
  void notify(const std::string& title, const std::string& body) override { add("notify " + title + " | " + body); }
  // The reply is dropped uncalled, so code under test that waits for a dialog's answer gets none.
  void open_dialog(const std::string&, const std::string&, app::DialogReply) override {}
  void message_dialog(const std::string&, const std::string&, app::DialogReply) override {}
  bool open_url(const std::string&) override { return false; }
  bool reveal_file(const std::string&) override { return false; }
  std::string data_dir() override { return data_folder; }
  // Runs the work on the calling thread before returning, so no event loop is needed and its lines
  // precede whatever the caller logs next. No lock is held here, so the work may call the shell
  // again.
  void run_on_main(std::function<void()> work) override { work(); }
  void restart() override { add("restart"); }
  void exit(int code) override { add("exit " + std::to_string(code)); }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(line));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace qmr::testing
