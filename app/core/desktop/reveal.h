#pragma once
// Bringing the main window forward, and the member the tray last found needing the person
// (the pending selection), which a click on the tray icon or a second launch opens.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/desktop/shell.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

// One member of a project; also the payload of the events that ask the page to show it.
struct Selection {
  std::string project;
  std::string worktree;
  bool operator==(const Selection&) const = default;
  static constexpr std::string_view kName = "Selection";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("project", record::Need::Required, s.project);
    f("worktree", record::Need::Required, s.worktree);
  }
};

// The pending selection; the tray's refresh replaces it as a whole.
class TrayState {
 public:
  std::optional<Selection> copy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return selection_;
  }
  void replace(std::optional<Selection> selection) {
    std::lock_guard<std::mutex> hold(lock_);
    selection_ = std::move(selection);
  }

 private:
  mutable std::mutex lock_;
  std::optional<Selection> selection_;
};

// Shows, un-minimises and focuses the main window when it exists.
void show_main_window(Shell& shell);
// show_main_window, then "quillmere://select-agent" for the selection when one is given
// (also when there is no main window).
void reveal_main_window(Shell& shell, const std::optional<Selection>& selection);
// Sends an event without payload to the main window; refuses a name the page's event
// system would not accept.
Result<Unit, std::string> emit_to_main(Shell& shell, std::string_view event);
void emit_select_agent(Shell& shell, const std::string& project, const std::string& worktree);

}  // namespace qmr::app
