#pragma once
// The app without its window system: the managed states, the admission of every call by
// the calling window's grant, the 47 commands and the plugin commands the pages may call.
// The GTK shell and the probe both drive it through IpcEntry.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/dispatch/dispatcher.h"
#include "app/core/dispatch/environment.h"
#include "app/core/dispatch/ipc_entry.h"

namespace qmr::app {

class PollThreads;
class TrayPoll;
class TrayState;

// What the start does beyond what the probe does.
struct SetupOptions {
  bool update_check = false;  // start the update check when it is due
  bool poll_threads = false;  // start the poll threads (joined by shutdown)
};

class AppCore final : public IpcEntry {
 public:
  // The app's one context, made where it starts: every child runs through its runner,
  // every variable is read from its environment.
  AppCore(Shell& shell, const qmr::Context& context);
  // Waits for every spawned command still running.
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // The setup step: settings loaded, the language fixed, the app menu, the update check
  // when due, the taskbar hint, the tray with its handlers and its poll, the poll threads.
  // Answers the error that keeps the app from starting.
  Result<Unit, std::string> setup(const SetupOptions& options = {});

  void call(const std::string& window_label, const std::string& command,
            const std::string& args_json, IpcReply reply) override;

  // One pass of a poll thread's loop, without its sleep ("tray", "members", "tasks"), for
  // tests; false when the app has no such poll.
  bool tick(const std::string& poll);
  // What to run at the end: the poll threads stopped and joined, then every module's step.
  void shutdown();

  States& states() { return states_; }
  Shell& shell() { return shell_; }
  const AppEnvironment& env() const { return env_; }
  const Runner& runner() const { return runner_; }

  // Modules register their poll passes and their part of the end here, before setup():
  // the desktop start runs the passes named "tasks", "members" and "tray" on threads.
  void add_poll(std::string name, std::function<void()> pass) { polls_[std::move(name)] = std::move(pass); }
  void add_shutdown(std::function<void()> step) { shutdown_steps_.push_back(std::move(step)); }
  AppHooks& hooks() { return hooks_; }
  AppParts parts() { return {shell_, states_, env_, runner_, hooks_, gits_}; }

 private:
  void call_plugin(const std::string& window, const std::string& command,
                   const std::string& args_json, const IpcReply& reply);
  void spawn(std::function<void()> work);
  void install_handlers();
  void follow_language();
  void exit_requested();

  Shell& shell_;
  const Runner& runner_;
  const sys::RunnerGitAt gits_;
  AppEnvironment env_;
  States states_;
  AppHooks hooks_;
  std::map<std::string, std::function<void()>> polls_;
  std::vector<std::function<void()>> shutdown_steps_;
  std::shared_ptr<TrayState> tray_state_;
  std::unique_ptr<TrayPoll> tray_poll_;
  std::unique_ptr<PollThreads> threads_;

  std::mutex running_lock_;
  std::condition_variable running_done_;
  int running_ = 0;
};

}  // namespace qmr::app
