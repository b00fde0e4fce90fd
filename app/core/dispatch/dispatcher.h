#pragma once
// The app's 47 commands: one table of name, run kind and body.
//
// A body is `Answer my_body(Context& ctx, const Args& args)` in its module, named by its
// row in dispatcher.cpp. Read the arguments in the order the command lists them, each with
// the reader below, and answer the first failure unchanged:
//   auto repo = args.text("repo");
//   if (!repo) return Answer::refuse(repo.error());
// Inline and Sync bodies run on the calling thread and answer before the call returns;
// Spawned bodies run on a worker thread of their own. A body answers exactly once, by
// returning; it never throws. The Context gives the shell, the managed states, the app's
// environment and an emit helper.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/desktop/shell.h"
#include "core/json.h"
#include "core/result.h"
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

// A command's arguments as the page sent them, read by key with the texts the page sees.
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

 private:
  std::string command_;
  std::optional<json::Value> object_;  // none: a bytes payload
};

class AppEnvironment;

// What other modules do when something the whole app shows changes; each module adds its
// own step (the tray's and the app menu's texts on a language change).
struct AppHooks {
  std::vector<std::function<void()>> language_changed;
};

// What a body is given.
struct Context {
  Shell& shell;
  States& states;
  const AppEnvironment& env;
  const Runner& runner;  // every child the body starts
  AppHooks& hooks;
  std::string window;  // the label of the calling window

  // Sends an event to every window (no target) or to one. Never fails the command.
  void emit(std::string_view event, const std::optional<std::string>& target,
            const std::string& payload_json) const {
    shell.emit(std::string(event), target, payload_json);
  }
};

enum class Runs { Inline, Sync, Spawned };

using Body = Answer (*)(Context&, const Args&);

struct CommandRow {
  std::string_view name;
  Runs runs;
  Body body;
};

// The 47 commands.
const std::vector<CommandRow>& command_table();
// The row of that exact name, or none.
const CommandRow* find_command(std::string_view name);

}  // namespace qmr::app
