/*
 * Takes a page's calls, decides whether each may run and settles its reply no more than once. An
 * admitted call goes either to the plugin commands, handled here by name, or to a row of the
 * command table, whose body runs on the calling thread or on a detached one. Command bodies share
 * the managed states made in the constructor, and a counter under a lock lets the destructor wait
 * for detached work. setup() loads the settings and sets the UI language from them, tick() runs
 * one named poll, and shutdown() runs the registered steps.
 */
#include "app/core/app_core.h"

#include <atomic>
#include <memory>
#include <thread>

#include "app/core/grants.h"
#include "app/core/i18n/i18n.h"
#include "app/core/identity.h"
#include "app/core/lang.h"
#include "app/core/settings.h"
#include "app/core/status_poll.h"
#include "app/core/task_counts.h"
#include "app/core/task_poll.h"
#include "app/core/terminal.h"
#include "core/limited_runs.h"

namespace qmr::app {

// The two installers receive the core while it is still being built, so whatever they reach in it
// at once must be made above them. The terminal's shutdown step holds its own share of that state
// and keeps it alive.
AppCore::AppCore(Shell& shell, AppEnvironment env) : shell_(shell), env_(std::move(env)) {
  // The managed states, in the order the app makes them; each later module creates its own
  // state here.
  states_.terminal = std::make_shared<TerminalState>();
  // Nothing of the terminal outlives the app: its session's children and the view session.
  add_shutdown([terminal = states_.terminal] { terminal->close_all(); });
  states_.settings = std::make_shared<SettingsState>();
  states_.task_counts = std::make_shared<TaskCounts>();
  states_.members = std::make_shared<MemberStates>();
  install_member_watch(*this);
  // An app that ends gives up the tool runs it waits for, and their children with them.
  add_shutdown([] { kill_limited_runs(); });
  install_task_poll(*this);
}

// Spawned threads are detached and use this object, so it must not go away before the last of them
// has counted itself out. The shutdown steps are not run from here.
AppCore::~AppCore() {
  std::unique_lock<std::mutex> hold(running_lock_);
  running_done_.wait(hold, [&] { return running_ == 0; });
}

// The settings must be loaded before the language is chosen, because the choice reads the stored
// language.
void AppCore::setup() {
  load_settings_into(*states_.settings, shell_.data_dir());
  exchange_ui_german(is_german(states_.settings->copy().language, preferred_language()));
}

namespace {
// The page's promise is settled exactly once, whatever thread answers.
IpcReply once(IpcReply reply) {
  // A reply is copied into lambdas, so the flag is shared between the copies. exchange returns the
  // old value: the first answer sees false and passes, a later one sees true and is dropped.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, reply = std::move(reply)](bool ok, std::string json) {
    if (!used->exchange(true)) reply(ok, std::move(json));
  };
}
}  // namespace

void AppCore::call(const std::string& window_label, const std::string& command,
                   const std::string& args_json, IpcReply reply_in) {
  IpcReply reply = once(std::move(reply_in));
  // This check stands before both branches, so plugin commands pass through it as well as table
  // commands.
  if (auto refusal = admission_refusal(window_label, command)) {
    reply(false, json::quoted(*refusal));
    return;
  }
  if (command.rfind("plugin:", 0) == 0) {
    call_plugin(window_label, command, args_json, reply);
    return;
  }
  const CommandRow* row = find_command(command);
  // Everything is captured by value, since a spawned body can still run after call() has returned
  // and its parameters are gone.
  auto run = [this, row, window_label, command, args_json, reply] {
    Context ctx{shell_, states_, env_, hooks_, window_label};
    Args args(command, args_json);
    Answer answer = row->body(ctx, args);
    reply(answer.ok, std::move(answer.json));
  };
  if (row->runs == Runs::Spawned)
    spawn(std::move(run));
  else
    run();
}

void AppCore::spawn(std::function<void()> work) {
  {
    // Counted before the thread starts; otherwise the destructor could see zero while the work is
    // about to begin.
    std::lock_guard<std::mutex> hold(running_lock_);
    ++running_;
  }
  std::thread([this, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> hold(running_lock_);
    // Notifying under the lock keeps the destructor from waking and destroying the condition
    // variable during the call.
    if (--running_ == 0) running_done_.notify_all();
  }).detach();
}

void AppCore::call_plugin(const std::string& window, const std::string& command,
                          const std::string& args_json, const IpcReply& reply) {
  std::string name = command.substr(std::string_view("plugin:").size());
  Args args(command, args_json);
  auto refuse_arg = [&](const std::string& text) { reply(false, json::quoted(text)); };
  if (name == "dialog|open" || name == "dialog|message") {
    // For a message dialog the null result is only a filler; it is not read, and the whole
    // argument object becomes the payload. An open dialog passes on just its options.
    auto options = name == "dialog|open" ? args.value("options") : ArgResult<const json::Value*>(nullptr);
    std::string payload = args_json;
    if (name == "dialog|open") {
      if (!options) return refuse_arg(options.error());
      payload = json::write(**options);
    }
    // The answer may come after this method has returned, so it holds its own copy of the reply. A
    // failure carries plain text and is quoted here; a success is JSON already.
    DialogReply answer = [reply](DialogAnswer a) {
      reply(a.ok, a.ok ? a.json : json::quoted(a.json));
    };
    if (name == "dialog|open")
      shell_.open_dialog(window, payload, std::move(answer));
    else
      shell_.message_dialog(window, payload, std::move(answer));
    return;
  }
  if (name == "opener|open_url") {
    auto url = args.text("url");
    if (!url) return refuse_arg(url.error());
    if (!opener_allows(*url)) return refuse_arg("Not allowed to open url " + *url);
    if (!shell_.open_url(*url)) return refuse_arg("Failed to open url " + *url);
    return reply(true, "null");
  }
  if (name == "opener|reveal_item_in_dir") {
    auto path = args.text("path");
    if (!path) return refuse_arg(path.error());
    if (!shell_.reveal_file(*path)) return refuse_arg("Failed to reveal " + *path);
    return reply(true, "null");
  }
  if (name == "window|close") {
    // A page closes only its own window.
    shell_.close_window(window);
    return reply(true, "null");
  }
  if (name == "event|emit" || name == "event|emit_to") {
    auto event = args.text("event");
    if (!event) return refuse_arg(event.error());
    std::optional<std::string> target;
    if (name == "event|emit_to") {
      auto t = args.text("target");
      if (!t) return refuse_arg(t.error());
      target = *t;
    }
    // A missing payload is no error: the event goes out with the JSON value null.
    const json::Value* payload = args.value("payload") ? *args.value("payload") : nullptr;
    shell_.emit(*event, target, payload ? json::write(*payload) : "null");
    return reply(true, "null");
  }
  if (name == "event|listen") {
    // Events reach every page without a subscription; the page keeps its own listeners.
    static std::atomic<uint64_t> next_id{1};
    // The counter is shared by all windows and starts at 1. No listener is stored, which is why
    // unlisten has nothing to remove.
    return reply(true, std::to_string(next_id++));
  }
  if (name == "event|unlisten") return reply(true, "null");
  if (name == "app|version") return reply(true, json::quoted(kAppVersion));
  if (name == "app|name") return reply(true, json::quoted(kProductName));
  if (name == "app|identifier") return reply(true, json::quoted(kAppIdentifier));
  reply(false, json::quoted("Command " + command + " not found"));
}

// Runs the poll on the calling thread; an unknown name gives false and runs nothing.
bool AppCore::tick(const std::string& poll) {
  auto it = polls_.find(poll);
  if (it == polls_.end()) return false;
  it->second();
  return true;
}

void AppCore::shutdown() {
  for (auto& step : shutdown_steps_) step();
}

}  // namespace qmr::app
