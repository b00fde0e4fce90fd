#pragma once
// The member scan: for every member folder of a project, what the member is doing. It
// only observes — the .worktrees folder and the members' .agents files, the project's tmux
// session, the process table, git, the member's own task list (qmr run as a child, or
// asked in this process) and the supervisor's memory — and writes nothing but each
// member's .agents/cpu-sample.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sys/runner.h"

namespace qmr {

namespace sys {
class GitAt;
}

enum class SessionState { Idle, Working, Asking, Waiting, Stuck, Unknown };
enum class StateReason { Stopped, Hung, Limit, Login };

std::string_view state_text(SessionState state);
std::string_view reason_text(StateReason reason);

enum class WindowSeen { Absent, Live, Unanswered };
enum class HandledVisible { No, Yes, NotApplicable };

struct ScanSettings {
  std::string self_path;                     // qmr's own path, or "qmr"
  std::optional<std::string> memory_folder;  // the supervisor's folder (the list); none for it
  uint64_t silence_seconds = 600;
  int64_t now = 0;                           // Unix seconds, taken once by the caller
  std::map<std::string, std::string> handled;  // used only without a memory folder
  // What `task list --mine --json` prints in each of a project's member folders (none
  // where it fails), asked once for them all; without it qmr is run in each folder.
  std::function<std::vector<std::optional<std::string>>(const std::vector<std::string>&)>
      mine_lists;
};

struct HeldTask {
  std::string id;
  std::string state;
};

struct Member {
  std::string repo;
  std::string name;
  std::string label;
  std::string role;
  std::string suffix;
  std::string branch;
  std::string worktree;
  WindowSeen window = WindowSeen::Absent;
  std::optional<uint64_t> silent_seconds;
  std::optional<double> cpu;
  SessionState state = SessionState::Unknown;
  std::optional<StateReason> reason;
  std::optional<std::string> until;
  std::optional<std::vector<HeldTask>> holds;
  bool left_for_a_person = false;
  uint64_t refused = 0;
  std::optional<std::string> last_refused;
  std::optional<std::string> signal_line;
  HandledVisible handled_visible = HandledVisible::NotApplicable;
};

// The order in which members are decided: stuck ones first, then maintainer, reviewer,
// developer, any other role. The "less than" of a stable sort.
bool member_role_order(const Member& a, const Member& b);

// One member per member folder of the project, in folder order. Never fails as a whole:
// what cannot be seen becomes an absent field or the state "unknown". `runner` runs tmux,
// ps and qmr; `gits` hands out each member's git.
std::vector<Member> scan_members(const Runner& runner, const sys::GitAt& gits, const ScanSettings& settings,
                                 const std::string& projects_dir, std::string_view project);

// QMR_SILENCE_SECONDS read as whole seconds; 600 for none, 0 or anything that does not read.
uint64_t silence_seconds(const std::optional<std::string>& value);

// The folder's entries that are folders (links followed) and not hidden, sorted by bytes.
// Empty when the folder cannot be read.
std::vector<std::string> list_folders(const std::string& folder);
// list_folders of a project's .worktrees without reviewers' examine checkouts.
std::vector<std::string> member_folders(const std::string& worktrees);

struct MemberIdentity {
  std::string role;
  std::string suffix;
  std::string label;
  std::string branch;
};

// The branch is the name of the member's HEAD as `gits` answers it, "?" when it has none.
MemberIdentity member_identity(const sys::GitAt& gits, const std::string& projects_dir,
                               std::string_view project, std::string_view folder);
// The part of the folder name after "<project>-<role>" and one "-"; empty otherwise.
std::string member_suffix(std::string_view project, std::string_view role,
                          std::string_view folder);

struct WindowRow {
  std::string name;
  std::optional<int64_t> activity;
  std::optional<uint32_t> pane_pid;
  bool dead = false;
};

// The project session's windows; none when tmux did not answer. A missing session or
// server is an empty list.
std::optional<std::vector<WindowRow>> tmux_windows(const Runner& runner, std::string_view project);
// The rows of `tmux list-windows` as tmux_windows asks for them.
std::vector<WindowRow> parse_window_rows(std::string_view text);

// Whether .agents/prompted is newer than .agents/started: the agent asked for permission
// since the member's start.
bool agents_times(const std::string& worktree);

// The guard's refusal lines of .agents/refused dated at or after the member's start.
std::vector<std::string> refusals_since_start(const std::string& worktree);
// The quoted part of a refusal line, without its quotes.
std::optional<std::string> last_refused_of(std::string_view line);

// The holds of a `task list --json` answer; none unless it is exactly the expected shape.
std::optional<std::vector<HeldTask>> read_holds(std::string_view answer);

// What the decision needs of one member, and its outcome.
struct DecisionInput {
  WindowSeen window = WindowSeen::Absent;
  std::optional<uint64_t> silent_seconds;
  std::optional<double> cpu;
  uint64_t silence_seconds = 600;
  // The pane's signal: "limit" or "login", with an optional reset time.
  std::optional<StateReason> signal;
  std::optional<std::string> signal_until;
  bool asking = false;
  const std::optional<std::vector<HeldTask>>* holds = nullptr;
};

struct Decision {
  SessionState state = SessionState::Unknown;
  std::optional<StateReason> reason;
  std::optional<std::string> until;
  bool may_be_left = false;  // a stuck state for which the supervisor's restart counts
};

Decision decide_state(const DecisionInput& in);

// A held task that still asks for work: not "done", "paused" or "waiting-for-person".
bool is_active_task_state(std::string_view state);

}  // namespace qmr
