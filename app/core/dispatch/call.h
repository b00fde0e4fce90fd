#pragma once
// What every command body is handed and answers: the managed states, the arguments as the
// page sent them, the call (shell, states, environment, runner, hooks, calling window) and
// the answer. Bodies include this header only, never the dispatcher or its table.
//
// A body is `Answer my_body(Call& call, const Args& args)` in its module, named by its row
// in dispatcher.cpp. The dispatcher has read every argument the row names before the body
// runs (a failure is answered in the row's order) and hands over what it read: the body
// takes each value with `args.get<T>(key)` and reads none again. A body answers exactly
// once, by returning; it never throws.
#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/desktop/shell.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/git_at.h"
#include "core/sys/runner.h"

namespace qmr::app {

class SettingsState;
class TaskCounts;
// The managed states of later modules; each module defines its own type and creates it in
// AppCore's constructor.
struct TerminalState;
struct MemberStates;
struct UpdateState;
class SnapshotShare;

// The managed states, created in this order when the app starts.
struct States {
  std::shared_ptr<TerminalState> terminal;
  std::shared_ptr<SettingsState> settings;
  std::shared_ptr<UpdateState> update;
  std::shared_ptr<TaskCounts> task_counts;
  std::shared_ptr<MemberStates> members;
  std::shared_ptr<SnapshotShare> snapshots;
};

// What a command answers: a JSON value, or a refusal (for every app command a text).
struct Answer {
  bool ok = true;
  std::string json = "null";

  static Answer null() { return {}; }
  static Answer value(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer text(std::string_view s) { return {true, json::quoted(s)}; }
  static Answer refuse(std::string_view s) { return {false, json::quoted(s)}; }
};

template <class T>
using ArgResult = Result<T, std::string>;

// A command's arguments as the page sent them, read by key with the texts the page sees,
// and the values its row's readers read from them.
class Args {
 public:
  // `json_text` is the arguments object; text that is no JSON stands for a bytes payload.
  Args(std::string command, std::string_view json_text);

  const std::string& command() const { return command_; }

  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<std::optional<std::string>> text_or_null(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<uint16_t> u16(std::string_view key) const;
  ArgResult<uint64_t> u64(std::string_view key) const;
  // Any JSON value ("any"): the value as read.
  ArgResult<json::Value> any(std::string_view key) const;
  // A text out of a fixed set of ids.
  ArgResult<std::string> one_of(std::string_view key, std::initializer_list<std::string_view> ids) const;

  // For bodies that read a structured argument themselves: the value (or the failure of
  // finding it), and the invalid-args text with the reader's description of a mismatch.
  ArgResult<const json::Value*> value(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view description) const;

  // The value the row's reader read under `key`, of the type that reader reads. Asking for
  // a key the row does not read, or for another type, is a fault of the table: it ends the
  // app, naming the key.
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [kept_key, value] : kept_)
      if (kept_key == key)
        if (const T* read = std::any_cast<T>(&value)) return *read;
    not_read(key);
  }

  // Keeps what a row's reader read under `key`, for the body (the dispatcher's).
  template <class T>
  void keep(std::string_view key, T value) {
    kept_.emplace_back(std::string(key), std::any(std::move(value)));
  }

 private:
  [[noreturn]] void not_read(std::string_view key) const;

  std::string command_;
  std::optional<json::Value> object_;  // none: a bytes payload
  std::vector<std::pair<std::string, std::any>> kept_;
};

// A record argument that may be left out: none when absent or null, else the record as
// its reader reads it; a failure is said as an invalid value of the key.
template <class T>
ArgResult<std::optional<T>> optional_record(const Args& args, std::string_view key) {
  auto given = args.value(key);
  if (!given) return std::optional<T>();
  auto read = record::read_parsed<std::optional<T>>(**given);
  if (!read) return err(args.invalid(key, read.error().message));
  return std::move(*read);
}

class AppEnvironment;

// What other modules do when something the whole app shows changes; each module adds its
// own step (the tray's and the app menu's texts on a language change).
struct AppHooks {
  std::vector<std::function<void()>> language_changed;
};

// The app's parts every body and every poll works with; they live as long as the app.
struct AppParts {
  Shell& shell;
  States& states;
  const AppEnvironment& env;
  const Runner& runner;  // every child the app starts
  AppHooks& hooks;
  const sys::GitAt& gits;  // every folder's git

  // The git port of a folder; `changes` alter every run's environment
  // (sys::locating_unset() keeps GIT_DIR and its kin from moving it elsewhere).
  std::shared_ptr<const sys::Git> git(std::string folder, EnvChanges changes = {}) const {
    return gits.at(std::move(folder), std::move(changes));
  }
};

// What a body is given: the app's parts and the window that called.
struct Call : AppParts {
  std::string window;  // the label of the calling window
  bool german = false;  // the language the person reads, as it was when the call came in

  // Sends an event to every window (no target) or to one. Never fails the command.
  void emit(std::string_view event, const std::optional<std::string>& target,
            const std::string& payload_json) const {
    shell.emit(std::string(event), target, payload_json);
  }
};

}  // namespace qmr::app
