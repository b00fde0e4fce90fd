/*
 * Owns the app's shared states and connects the shell to them. The constructor creates the states
 * and registers the polls; `setup` then loads the settings, fills menus and tray, installs the
 * handlers and, if asked, starts the poll threads. Page requests enter through `call`, which
 * checks admission and then runs a plugin request or a command body, inline or on a worker.
 * Workers and polls use this object, so the destructor stops the threads and waits for the workers
 * before the members go.
 */
#include "app/core/dispatch/app_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/core/desktop/app_menu.h"
#include "app/core/dispatch/grants.h"
#include "app/core/texts/i18n.h"
#include "app/core/desktop/identity.h"
#include "app/core/desktop/poll_threads.h"
#include "app/core/desktop/reveal.h"
#include "app/core/desktop/settings.h"
#include "app/core/projects/snapshot.h"
#include "app/core/projects/snapshot_share.h"
#include "app/core/members/status_poll.h"
#include "app/core/tasks/task_counts.h"
#include "app/core/tasks/task_poll.h"
#include "app/core/terminal/terminal.h"
#include "app/core/desktop/tray.h"
#include "app/core/desktop/updates.h"
#include "core/sys/limited_runs.h"

namespace qmr::app {

AppCore::AppCore(Shell& shell, const qmr::Context& context)
    : shell_(shell), runner_(context.runner), gits_(context.gits()), env_(context.env) {
  // The managed states, in the order the app makes them; each later module creates its own
  // state here.
  states_.terminal = std::make_shared<TerminalState>(runner_);
  // Nothing of the terminal outlives the app: its session's children and the view session.
  add_shutdown([terminal = states_.terminal] { terminal->close_all(); });
  states_.settings = std::make_shared<SettingsState>();
  states_.update = std::make_shared<UpdateState>();
  states_.task_counts = std::make_shared<TaskCounts>();
  tray_state_ = std::make_shared<TrayState>();
  threads_ = std::make_unique<PollThreads>();
  // The hook can run before `setup` has made the tray poll, which is why `follow_language` tests
  // for it.
  hooks_.language_changed.push_back([this] { follow_language(); });
  states_.members = std::make_shared<MemberStates>();
  // The tray's tick: the page and the other polls ask within it and share its snapshot.
  states_.snapshots = std::make_shared<SnapshotShare>(runner_, gits_, std::chrono::seconds(2), env_.reader());
  // Registering starts nothing: a pass runs when `setup` starts its thread or `tick` names it.
  add_poll("members", member_watch(parts()));
  // An app that ends gives up the tool runs it waits for, and their children with them.
  add_shutdown([] { kill_limited_runs(); });
  add_poll("tasks", task_poll_pass(parts()));
}

AppCore::~AppCore() {
  threads_->stop(kill_limited_runs);
  // The same for the commands still answered on workers.
  std::unique_lock<std::mutex> hold(running_lock_);
  // One kill is not enough, since a worker may start another tool run after it. The loop therefore
  // kills again every 50 ms until the count is zero. The lock is released during the kill so that
  // finishing workers can count themselves out.
  while (running_ > 0) {
    hold.unlock();
    kill_limited_runs();
    hold.lock();
    running_done_.wait_for(hold, std::chrono::milliseconds(50), [&] { return running_ == 0; });
  }
}

namespace {

// The tray's members from the snapshot of the projects folder.
class SnapshotTraySource final : public TraySource {
 public:
  SnapshotTraySource(States& states, std::string projects_dir) : states_(states), dir_(std::move(projects_dir)) {}
  // Goes through the same share as the page's snapshot command, so a tray pass and a page request
  // close together can be served by one collection.
  Result<std::vector<TrayProject>, std::string> projects(bool full, bool german) override {
    auto snapshot = states_.snapshots->get(german, dir_, full);
    if (!snapshot) return err(std::move(snapshot.error()));
    attach_member_states(german, states_, snapshot->projects);
    return tray_projects(snapshot->projects);
  }

 private:
  // A reference to the states of the `AppCore` that also owns the tray poll holding this source.
  States& states_;
  std::string dir_;
};

// The update check is due once a day; a clock set back makes it due at once.
bool update_check_due(const std::optional<uint64_t>& last, uint64_t now) {
  // With a last check at 1000, 87399 is not yet due and 87400 is. Testing `now < *last` first
  // keeps the unsigned subtraction from wrapping.
  return !last || now < *last || now - *last >= 86400;
}

uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0 instead of turning into a huge unsigned number.
  return seconds < 0 ? 0 : uint64_t(seconds);
}

}  // namespace

// Settings come first because the language, the menus and the update check depend on them. Failure
// is returned only when a poll thread cannot start; threads started before it keep running until
// `shutdown` or the destructor stops them.
Result<Unit, std::string> AppCore::setup(const SetupOptions& options) {
  std::string data_dir = shell_.data_dir();
  load_settings_into(*states_.settings, data_dir);
  const bool german = is_german(states_.settings->copy().language, preferred_language(env_));
  // Stores the resolved language that handlers, polls and commands later read through `german()`.
  // The previous value is of no interest at start-up.
  states_.settings->exchange_german(german);

  shell_.set_app_menu(build_app_menu(german));

  // While the settings have a problem there is no check, and so no stamp is written to them
  // either.
  if (options.update_check && !states_.settings->problem() && updater_config(env_)) {
    uint64_t now = now_seconds();
    if (update_check_due(states_.settings->copy().last_update_check, now)) {
      // Stamped first, so that a check that fails is not retried at every start; a stamp
      // that cannot be saved does not stop the check.
      (void)change_settings(*states_.settings, data_dir, states_.settings->german(), [now](Settings& s) { s.last_update_check = now; });
      // Runs on a counted worker, so start-up does not wait for the server and the destructor
      // still waits for the check.
      spawn([this] { startup_update_check(shell_, *states_.update, env_); });
    }
  }

  // Linux has no dock: a hidden dock icon keeps the main window out of the taskbar.
  if (!load_settings_or_default(data_dir).show_dock_icon) shell_.set_skip_taskbar("main", true);

  install_handlers();
  shell_.set_tray_menu(tray_items(german));
  shell_.set_tray_title("0");
  shell_.set_tray_tooltip(tray_tooltip_text(german, 0, 0));

  // Stays null when there is no projects folder; the tray poll is created all the same.
  std::unique_ptr<TraySource> source;
  if (auto dir = env_.projects_dir())
    source = std::make_unique<SnapshotTraySource>(states_, *dir);
  tray_poll_ = std::make_unique<TrayPoll>(
      TrayPoll::Parts{shell_, tray_state_, std::move(source), [this] { return shell_.data_dir(); }});
  // Must follow the creation of `tray_poll_`, which the pass dereferences. The language is read on
  // each pass, so a switch takes effect with the next one.
  add_poll("tray", [this] { tray_poll_->pass(states_.settings->german()); });

  // Without threads the registered passes run only through `tick`.
  if (options.poll_threads) {
    struct Thread {
      const char* poll;
      const char* name;
      std::chrono::milliseconds every;
      const char* what;
    };
    static const Thread threads[] = {
        {"tasks", "quillmere-task-poll", std::chrono::seconds(30), "task poll"},
        {"members", "quillmere-status-poll", std::chrono::seconds(10), "status poll"},
        {"tray", "quillmere-tray-poll", std::chrono::seconds(2), "tray poll"},
    };
    for (const auto& t : threads) {
      auto pass = polls_.find(t.poll);
      if (pass == polls_.end()) continue;  // a poll whose module is not part of this build
      auto started = threads_->start(t.name, t.every, pass->second);
      if (!started) return err("failed to start " + std::string(t.what) + " thread: " + started.error());
    }
  }
  return Unit{};
}

// The handlers read the language when an event arrives, so they need not be installed again after
// a switch.
void AppCore::install_handlers() {
  ShellHandlers handlers;
  handlers.menu_item = [this](const std::string& id) { on_menu_event(shell_, id, states_.settings->german()); };
  handlers.tray_item = [this](const std::string& id) { on_tray_menu_event(shell_, id, [this] { exit_requested(); }); };
  handlers.tray_primary_click = [this] { on_tray_click(shell_, *tray_state_); };
  handlers.reopen = [this] {
    // Nothing to do when the main window is already visible. Existence is asked first, so
    // visibility is asked only of a window that exists.
    if (shell_.window_exists("main") && shell_.window_visible("main")) return;
    reveal_main_window(shell_, tray_state_->copy());
  };
  handlers.exit_requested = [this] { exit_requested(); };
  shell_.set_handlers(std::move(handlers));
}

// Both the tray menu and the shell's own exit request end here, so the terminal's view session is
// ended either way.
void AppCore::exit_requested() {
  kill_view_session(runner_);
  shell_.exit(0);
}

// Expects the new language to be stored already. Only the tooltip about the missing home folder is
// rewritten here; the regular one is left to the tray poll, which gets the language on each pass.
void AppCore::follow_language() {
  const bool german = states_.settings->german();
  shell_.set_app_menu(build_app_menu(german));
  shell_.set_tray_menu(tray_items(german));
  if (tray_poll_ && tray_poll_->no_home_folder()) shell_.set_tray_tooltip(app_text(german, "no-home-folder"));
}

namespace {
// The page's promise is settled exactly once, whatever thread answers.
IpcReply once(IpcReply reply) {
  // Copies of the returned function share this flag. `exchange` returns the old value, so the
  // first caller sees false and replies, and later or simultaneous callers are dropped.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, reply = std::move(reply)](bool ok, std::string json) {
    if (!used->exchange(true)) reply(ok, std::move(json));
  };
}
}  // namespace

void AppCore::call(const std::string& window_label, const std::string& command,
                   const std::string& args_json, IpcReply reply_in) {
  IpcReply reply = once(std::move(reply_in));
  // Admission comes before the split into plugin and app commands, so both kinds pass through it
  // and a refused command does not get its arguments parsed.
  if (auto refusal = admission_refusal(window_label, command)) {
    reply(false, json::quoted(*refusal));
    return;
  }
  if (command.rfind("plugin:", 0) == 0) {
    call_plugin(window_label, command, args_json, reply);
    return;
  }
  const CommandRow* row = find_command(command);
  // Captures copies, because on a worker this outlives the caller's strings. The `Call` is built
  // inside, so the language is the one in force when the work starts.
  auto run = [this, row, window_label, command, args_json, reply] {
    Call ctx{parts(), window_label, states_.settings->german()};
    Args args(command, args_json);
    auto refusal = read_arguments(*row, args);
    Answer answer = refusal ? Answer::refuse(*refusal) : row->body(ctx, args);
    // Renewed before the reply, so that a page asking for the snapshot as soon as it has its
    // answer is not served one from before the change. This happens for refused answers too.
    if (row->renews == Renews::Projects) states_.snapshots->renew();
    reply(answer.ok, std::move(answer.json));
  };
  // Anything not marked `Spawned` runs on the calling thread and holds it until the reply is
  // given.
  if (row->runs == Runs::Spawned)
    spawn(std::move(run));
  else
    run();
}

void AppCore::spawn(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(running_lock_);
    // Counted before the thread exists, so the destructor cannot miss work that has been handed
    // over but not begun.
    ++running_;
  }
  std::thread([this, work = std::move(work)] {
    work();
    // Count and notification share the lock, so the destructor cannot see zero and destroy the
    // condition variable while `notify_all` is still using it.
    std::lock_guard<std::mutex> hold(running_lock_);
    if (--running_ == 0) running_done_.notify_all();
  }).detach();
}

// Answers the plugin requests the page may make, by the name after the prefix:
// "plugin:dialog|open" becomes "dialog|open". Each branch replies and returns; a name that matches
// none reaches the refusal at the end.
void AppCore::call_plugin(const std::string& window, const std::string& command,
                          const std::string& args_json, const IpcReply& reply) {
  std::string name = command.substr(std::string_view("plugin:").size());
  Args args(command, args_json);
  auto refuse_arg = [&](const std::string& text) { reply(false, json::quoted(text)); };
  if (name == "dialog|open" || name == "dialog|message") {
    // The open dialog gets only its "options" object, while a message dialog gets the arguments
    // whole. The null pointer merely fills the variable in the message case and is not read.
    auto options = name == "dialog|open" ? args.value("options") : ArgResult<const json::Value*>(nullptr);
    std::string payload = args_json;
    if (name == "dialog|open") {
      if (!options) return refuse_arg(options.error());
      payload = json::write(**options);
    }
    // The dialog may answer after this function has returned, so the reply is captured by copy. A
    // success is already JSON; a failure is plain text and must be quoted.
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
    // Looked up on each request; the path is judged against the projects folder and the app's data
    // folder before the shell is asked.
    const std::vector<std::string> roots{env_.projects_dir().value_or(""), shell_.data_dir()};
    if (!reveal_allows(*path, roots)) return refuse_arg("Not allowed to reveal " + *path);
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
    // Judged by sending window and event name together, before target and payload are looked at.
    if (!emit_allowed(window, *event)) return refuse_arg("Event " + *event + " not allowed by ACL");
    std::optional<std::string> target;
    if (name == "event|emit_to") {
      auto t = args.text("target");
      if (!t) return refuse_arg(t.error());
      target = *t;
    }
    // A payload that is missing or cannot be read is sent as JSON null instead of refusing the
    // event.
    const json::Value* payload = args.value("payload") ? *args.value("payload") : nullptr;
    shell_.emit(*event, target, payload ? json::write(*payload) : "null");
    return reply(true, "null");
  }
  if (name == "event|listen") {
    // Events reach every page without a subscription; the page keeps its own listeners.
    static std::atomic<uint64_t> next_id{1};
    // The counter is shared by all windows and starts at 1; being atomic, it gives out no id twice
    // when calls overlap.
    return reply(true, std::to_string(next_id++));
  }
  if (name == "event|unlisten") return reply(true, "null");
  if (name == "app|version") return reply(true, json::quoted(kAppVersion));
  if (name == "app|name") return reply(true, json::quoted(kProductName));
  if (name == "app|identifier") return reply(true, json::quoted(kAppIdentifier));
  reply(false, json::quoted("Command " + command + " not found"));
}

// Runs one pass on the caller's thread and returns when it is done; false means no poll has that
// name.
bool AppCore::tick(const std::string& poll) {
  auto it = polls_.find(poll);
  if (it == polls_.end()) return false;
  it->second();
  return true;
}

// The poll threads are stopped before the shutdown steps run. The destructor stops them again, so
// `stop` has to accept a second call.
void AppCore::shutdown() {
  // A pass may be waiting for a tool run: ending those runs lets it end now rather than
  // at the run's time limit.
  threads_->stop(kill_limited_runs);
  for (auto& step : shutdown_steps_) step();
}

}  // namespace qmr::app
