// app-probe: reads calls from standard input, one JSON object per line,
//   {"cmd": "<command>", "window": "<label>", "args": {…}}   (window "main", args {})
// and answers each with one line, {"ok": <value>} or {"err": <value>}, after the call has
// been answered (a spawned command included). Events are lines of their own, written when
// emitted: {"event": "<name>", "target": "<label>" | null, "payload": <value>}.
// Its own commands: probe_wait {"event", "ms"}, probe_shell, probe_tick {"poll"}.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core/dispatch/app_core.h"
#include "app/probe/recording_shell.h"
#include "core/context.h"
#include "core/json.h"
#include "core/sys/runner.h"

using namespace qmr;
using namespace qmr::app;

namespace {

struct Waiter {
  std::mutex lock;
  std::condition_variable done;
  bool answered = false;
  bool ok = false;
  std::string json;
};

// Answers go out compact whatever spacing a body used.
std::string answer_line(bool ok, const std::string& json_value) {
  auto v = json::parse(json_value);
  return std::string(ok ? R"({"ok":)" : R"({"err":)") + (v ? json::write(*v) : json::quoted(json_value)) + "}";
}

std::string probe_error(const std::string& reason) { return answer_line(false, json::quoted("probe: " + reason)); }

}  // namespace

int main() {
  probe::Output out;
  const Environment vars = Environment::of_process();
  const qmr::Context context{system_runner(), vars};
  const AppEnvironment env(vars);
  probe::RecordingShell shell(out, env);
  AppCore core(shell, context);
  (void)core.setup();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto parsed = json::parse(line);
    if (!parsed) {
      out.line(probe_error(parsed.error().text()));
      continue;
    }
    if (!parsed->is_object()) {
      out.line(probe_error("a call is a JSON object"));
      continue;
    }
    const json::Value* cmd = parsed->find("cmd");
    const json::Value* window = parsed->find("window");
    const json::Value* args = parsed->find("args");
    if (!cmd || !cmd->is_string()) {
      out.line(probe_error("the call has no \"cmd\" text"));
      continue;
    }
    if (window && !window->is_string()) {
      out.line(probe_error("\"window\" is not a text"));
      continue;
    }
    std::string label = window ? window->str : "main";
    std::string args_json = args ? json::write(*args) : "{}";

    if (cmd->str == "probe_shell") {
      out.line(answer_line(true, shell.take_records()));
      continue;
    }
    if (cmd->str == "probe_wait") {
      const json::Value* event = args && args->is_object() ? args->find("event") : nullptr;
      const json::Value* ms = args && args->is_object() ? args->find("ms") : nullptr;
      if (!event || !event->is_string() || !ms || !ms->is_integer()) {
        out.line(probe_error("probe_wait takes {\"event\": text, \"ms\": integer}"));
        continue;
      }
      long wait = ms->kind == json::Kind::Unsigned ? long(ms->u) : 0;
      out.line(out.wait_event(event->str, wait) ? answer_line(true, "true")
                                                 : answer_line(false, json::quoted("timeout")));
      continue;
    }
    if (cmd->str == "probe_tick") {
      const json::Value* poll = args && args->is_object() ? args->find("poll") : nullptr;
      if (!poll || !poll->is_string()) {
        out.line(probe_error("probe_tick takes {\"poll\": \"tray\" | \"members\" | \"tasks\"}"));
        continue;
      }
      if (!core.tick(poll->str)) {
        out.line(probe_error("no poll named " + poll->str));
        continue;
      }
      out.line(answer_line(true, "null"));
      continue;
    }

    Waiter waiter;
    core.call(label, cmd->str, args_json, [&waiter](bool ok, std::string json) {
      std::lock_guard<std::mutex> hold(waiter.lock);
      waiter.answered = true;
      waiter.ok = ok;
      waiter.json = std::move(json);
      waiter.done.notify_all();
    });
    std::unique_lock<std::mutex> hold(waiter.lock);
    waiter.done.wait(hold, [&] { return waiter.answered; });
    out.line(answer_line(waiter.ok, waiter.json));
  }
  core.shutdown();
  return 0;
}
