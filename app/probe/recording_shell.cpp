/*
 * Stands in for a desktop shell without showing anything: calls become JSON objects that
 * take_records hands out, while events are written to the output at once. Two sets of labels track
 * which windows exist and which are visible, so questions about windows get consistent answers.
 * The shell's mutex guards the records, the handlers and both sets; Output has its own for its
 * lines and the event names that wait_event looks for. The shell's mutex is not recursive and
 * record takes it, so methods that change a set release it before recording.
 */
#include "app/probe/recording_shell.h"

#include <chrono>

#include "app/core/desktop/identity.h"
#include "core/json.h"
#include "core/sys/console.h"

namespace qmr::app::probe {

namespace {
std::string q(std::string_view s) { return json::quoted(s); }
std::string texts(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& t : items) {
    // A length above 1 means something already follows the opening bracket, so the first item gets
    // no comma.
    if (out.size() > 1) out += ',';
    out += q(t);
  }
  return out + "]";
}
// Flattens the menu tree depth first, a submenu's own text ahead of its items. Items of other
// kinds leave no text.
void menu_texts(const std::vector<MenuItemSpec>& items, std::vector<std::string>& out) {
  for (const auto& item : items) {
    if (item.kind == MenuItemSpec::Kind::Custom) out.push_back(item.text);
    if (item.kind == MenuItemSpec::Kind::Submenu) {
      out.push_back(item.text);
      menu_texts(item.items, out);
    }
  }
}
}  // namespace

// ---- output -------------------------------------------------------------------------------

void Output::line(const std::string& text) {
  // The lock keeps lines from different threads from mixing.
  std::lock_guard<std::mutex> hold(lock_);
  sys::out_line(text);
}

void Output::event_line(const std::string& name, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  sys::out_line(text);
  // The name is added after the line is written and under the same lock, so whoever wait_event
  // wakes finds the event already in the output.
  since_wait_.push_back(name);
  arrived_.notify_all();
}

// Looks first at events that came since the previous wait, so one emitted before this call still
// counts. Each wait empties the list, whatever its outcome: if A and B have arrived, waiting for A
// succeeds at once and drops B, and a later wait for B needs a new one.
bool Output::wait_event(const std::string& name, long ms) {
  std::unique_lock<std::mutex> hold(lock_);
  auto seen = [&] {
    for (const auto& n : since_wait_)
      if (n == name) return true;
    return false;
  };
  // A negative time counts as 0, which still checks the names already collected.
  bool found = arrived_.wait_for(hold, std::chrono::milliseconds(ms < 0 ? 0 : ms), seen);
  since_wait_.clear();
  return found;
}

// ---- shell --------------------------------------------------------------------------------

RecordingShell::RecordingShell(Output& out, const AppEnvironment& env) : out_(out), env_(env) {
  // The main window counts as existing and visible from the start, with no create_window call.
  windows_.insert("main");
  visible_.insert("main");
}

// Takes a finished JSON object, since take_records joins the entries without quoting or checking
// them.
void RecordingShell::record(std::string json_object) {
  std::lock_guard<std::mutex> hold(lock_);
  records_.push_back(std::move(json_object));
}

// Copying and clearing happen under one lock, so a record added meanwhile lands in this answer or
// the next, not in both or neither. With no records the answer is "[]".
std::string RecordingShell::take_records() {
  std::lock_guard<std::mutex> hold(lock_);
  std::string out = "[";
  for (const auto& r : records_) {
    if (out.size() > 1) out += ',';
    out += r;
  }
  records_.clear();
  return out + "]";
}

void RecordingShell::set_handlers(ShellHandlers handlers) {
  std::lock_guard<std::mutex> hold(lock_);
  handlers_ = std::move(handlers);
}

void RecordingShell::create_window(const WindowSpec& spec) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    windows_.insert(spec.label);
    visible_.insert(spec.label);
  }
  record(R"({"call":"create_window","label":)" + q(spec.label) + R"(,"title":)" + q(spec.title) + "}");
}

bool RecordingShell::window_exists(const std::string& label) {
  std::lock_guard<std::mutex> hold(lock_);
  return windows_.count(label) > 0;
}

bool RecordingShell::window_visible(const std::string& label) {
  std::lock_guard<std::mutex> hold(lock_);
  return visible_.count(label) > 0;
}

void RecordingShell::show_window(const std::string& label) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An unknown label does not become visible, yet the call is still recorded below.
    if (windows_.count(label)) visible_.insert(label);
  }
  record(R"({"call":"show_window","label":)" + q(label) + "}");
}

void RecordingShell::hide_window(const std::string& label) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    visible_.erase(label);
  }
  record(R"({"call":"hide_window","label":)" + q(label) + "}");
}

void RecordingShell::focus_window(const std::string& label) {
  record(R"({"call":"focus_window","label":)" + q(label) + "}");
}

void RecordingShell::unminimize_window(const std::string& label) {
  record(R"({"call":"unminimize_window","label":)" + q(label) + "}");
}

void RecordingShell::set_window_title(const std::string& label, const std::string& title) {
  record(R"({"call":"set_window_title","label":)" + q(label) + R"(,"title":)" + q(title) + "}");
}

void RecordingShell::close_window(const std::string& label) {
  {
    // A close of "main" hides it, as the real shell does.
    std::lock_guard<std::mutex> hold(lock_);
    visible_.erase(label);
    // Since "main" keeps its entry, window_exists stays true for it and show_window can bring it
    // back.
    if (label != "main") windows_.erase(label);
  }
  record(R"({"call":"close_window","label":)" + q(label) + "}");
}

void RecordingShell::set_skip_taskbar(const std::string& label, bool skip) {
  record(R"({"call":"set_skip_taskbar","label":)" + q(label) + R"(,"skip":)" +
         (skip ? "true" : "false") + "}");
}

void RecordingShell::emit(const std::string& event, const std::optional<std::string>& target,
                          const std::string& payload_json) {
  // The payload goes out as a JSON value; text that is no JSON would be a fault of the
  // app, and is written as a string so that the line stays readable.
  auto payload = json::parse(payload_json);
  std::string line = R"({"event":)" + q(event) + R"(,"target":)" + (target ? q(*target) : "null") +
                     R"(,"payload":)" + (payload ? json::write(*payload) : q(payload_json)) + "}";
  // Events bypass the records, so they appear in the output in the order they are emitted and can
  // wake a waiting wait_event.
  out_.event_line(event, line);
}

void RecordingShell::set_app_menu(const MenuSpec& menu) {
  std::vector<std::string> items;
  menu_texts(menu.menus, items);
  record(R"({"call":"set_app_menu","items":)" + texts(items) + "}");
}

void RecordingShell::set_tray_title(const std::string& title) {
  record(R"({"call":"set_tray_title","title":)" + q(title) + "}");
}

void RecordingShell::set_tray_tooltip(const std::string& tooltip) {
  record(R"({"call":"set_tray_tooltip","tooltip":)" + q(tooltip) + "}");
}

void RecordingShell::set_tray_menu(const std::vector<TrayItemSpec>& items) {
  std::vector<std::string> shown;
  // Separators are left out of the recorded list.
  for (const auto& item : items)
    if (!item.separator) shown.push_back(item.text);
  record(R"({"call":"set_tray_menu","items":)" + texts(shown) + "}");
}

void RecordingShell::notify(const std::string& title, const std::string& body) {
  record(R"({"call":"notify","title":)" + q(title) + R"(,"body":)" + q(body) + "}");
}

void RecordingShell::open_dialog(const std::string& parent_label, const std::string& options_json,
                                 DialogReply reply) {
  // The options are recorded as a quoted string, not as nested JSON, so even malformed text keeps
  // the record valid.
  record(R"({"call":"open_dialog","window":)" + q(parent_label) + R"(,"options":)" + q(options_json) + "}");
  // The reply runs on the calling thread before open_dialog returns, with the shell's mutex free,
  // so it may call the shell again.
  reply(DialogAnswer{true, "null"});  // as if cancelled
}

void RecordingShell::message_dialog(const std::string& parent_label, const std::string& args_json,
                                    DialogReply reply) {
  record(R"({"call":"message_dialog","window":)" + q(parent_label) + R"(,"args":)" + q(args_json) + "}");
  reply(DialogAnswer{true, "null"});
}

bool RecordingShell::open_url(const std::string& url) {
  record(R"({"call":"open_url","url":)" + q(url) + "}");
  // Reports success although nothing is opened.
  return true;
}

bool RecordingShell::reveal_file(const std::string& path) {
  record(R"({"call":"reveal_file","path":)" + q(path) + "}");
  return true;
}

// An empty string stands for having no data folder.
std::string RecordingShell::data_dir() { return app_data_dir(env_.reader()).value_or(""); }

// Runs the work at once on the calling thread, so it is finished when this returns.
void RecordingShell::run_on_main(std::function<void()> work) { work(); }

void RecordingShell::restart() { record(R"({"call":"restart"})"); }

// Only recorded: the process keeps running, and the caller gets control back.
void RecordingShell::exit(int code) { record(R"({"call":"exit","code":)" + std::to_string(code) + "}"); }

}  // namespace qmr::app::probe
