/*
 * Brings the main window forward and sends it events. reveal_main_window shows the window first
 * and then, if given a selection, sends that too; emit_to_main checks the event name before
 * anything reaches the shell.
 */
#include "app/core/desktop/reveal.h"

#include "core/record.h"

namespace qmr::app {

void show_main_window(Shell& shell) {
  // Without a main window nothing is done, and none is created.
  if (!shell.window_exists("main")) return;
  shell.show_window("main");
  shell.unminimize_window("main");
  shell.focus_window("main");
}

void reveal_main_window(Shell& shell, const std::optional<Selection>& selection) {
  show_main_window(shell);
  if (selection) emit_select_agent(shell, selection->project, selection->worktree);
}

namespace {
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

Result<Unit, std::string> emit_to_main(Shell& shell, std::string_view event) {
  if (!valid_event_name(event))
    return err(std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  shell.emit(std::string(event), std::string("main"), "null");
  return Unit{};
}

void emit_select_agent(Shell& shell, const std::string& project, const std::string& worktree) {
  shell.emit("quillmere://select-agent", std::nullopt, record::write(Selection{project, worktree}));
}

}  // namespace qmr::app
