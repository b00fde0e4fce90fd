#pragma once
// The tray: its counts of running members and of members that need the person, a
// notification for every new need, and the pending selection a click on it opens.
//
// The refresh is a machine over the snapshot's members (fold_tray) so that it is tested
// without a window system; TrayPoll drives it from a TraySource, one pass per tick.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/desktop/reveal.h"
#include "app/core/desktop/shell.h"
#include "app/core/projects/snapshot.h"
#include "core/result.h"

namespace qmr::app {

// What the tray reads of one member of the snapshot.
struct TrayAgent {
  std::string worktree;
  std::string role;
  std::optional<std::string> role_key;
  AgentStatus status = AgentStatus::Unknown;
  std::optional<std::string> headline;
  // The member watch's state (working, waiting, asking, idle, stuck, unknown), when joined.
  std::optional<std::string> member_state;
};

struct TrayProject {
  std::string name;
  std::vector<TrayAgent> agents;
};

using TrayKey = std::pair<std::string, std::string>;  // (project, worktree)

// Kept by the tray poll from one refresh to the next.
struct TrayMemory {
  std::map<TrayKey, AgentStatus> statuses;
  // Members the last full refresh saw needing the person, carried through the quick ones.
  std::set<TrayKey> full_needs_you;
  bool primed = false;
};

struct TrayNotice {
  std::string project;
  TrayAgent agent;
};

struct TrayFold {
  uint64_t running = 0;
  uint64_t needing = 0;
  std::optional<Selection> selection;
  std::vector<TrayNotice> notices;  // walk order
};

// One refresh over the snapshot's projects: updates the memory and answers the counts, the
// new selection and whom to notify. The first refresh notifies nobody; members whose member
// state is waiting, asking or stuck are counted but never notified here.
TrayFold fold_tray(TrayMemory& memory, const std::vector<TrayProject>& projects, bool full);

// "3" or "3 · ● 1".
std::string tray_title(uint64_t running, uint64_t needing);
// The tooltip, in German when `german`.
std::string tray_tooltip_text(bool german, uint64_t running, uint64_t needing);
// The tray menu's items "open" and "quit", in German when `german`.
std::vector<TrayItemSpec> tray_items(bool german);

// What the tray reads of the snapshot's projects (member states joined in).
std::vector<TrayProject> tray_projects(const std::vector<ProjectSnapshot>& projects);

// Where the tray's members come from: the snapshot of the projects folder, full (with the
// GitHub part) or quick, a new one worded in German when `german`. An error leaves the tray
// as it was.
class TraySource {
 public:
  virtual ~TraySource() = default;
  virtual Result<std::vector<TrayProject>, std::string> projects(bool full, bool german) = 0;
};

// The body of the tray poll thread, one tick per pass: a full refresh on ticks 0, 15, 30, …
class TrayPoll {
 public:
  struct Parts {
    Shell& shell;
    std::shared_ptr<TrayState> selection;
    std::unique_ptr<TraySource> source;  // none: there is no projects folder
    std::function<std::string()> data_dir;
  };
  explicit TrayPoll(Parts parts);

  // One tick; what it words is in German when `german`, the language the pass started with.
  void pass(bool german);
  // True once the pass found no projects folder: the tray then shows the no-home-folder
  // tooltip for good, set again on a language change.
  bool no_home_folder() const { return no_home_; }

 private:
  void refresh(bool full, bool german);

  Parts parts_;
  TrayMemory memory_;
  uint64_t tick_ = 0;
  std::atomic<bool> no_home_{false};
  bool ended_ = false;
};

// A click on the tray icon: the main window forward on the pending selection.
void on_tray_click(Shell& shell, const TrayState& state);
// "open" reveals the main window; "quit" runs the app's exit handling.
void on_tray_menu_event(Shell& shell, std::string_view id, const std::function<void()>& quit);

}  // namespace qmr::app
