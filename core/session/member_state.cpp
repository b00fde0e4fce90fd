/*
 * Works out what each member of a project is doing. scan_members lists the worktree folders, asks
 * tmux once for the project's windows, and for each folder gathers identity, silence, CPU use, any
 * signal on the pane and the held tasks. decide_state then turns these into a state without any
 * input or output of its own. Pieces that cannot be read mostly stay unset instead of becoming
 * zero or empty, because the decision treats "not known" differently from "none".
 */
#include "core/session/member_state.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/json.h"
#include "core/paths.h"
#include "core/session/files.h"
#include "core/session/signals.h"
#include "core/session/tmux.h"
#include "core/session/worktree.h"
#include "core/supervise/memory.h"
#include "core/sys/files.h"
#include "core/sys/git_at.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr uint64_t kDefaultSilence = 600;
// Seconds of quiet that are enough when the pane also shows a signal; briefly_quiet lowers this to
// the configured silence if that is shorter.
constexpr uint64_t kBriefSilence = 60;
// CPU use must be below this to count as quiet; exactly 1.0 is still busy.
constexpr double kQuietCpu = 1.0;

std::string without_final_line_feeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

template <class T>
std::optional<T> read_int(std::string_view word) {
  // std::from_chars accepts no leading plus, so one is removed here. A second sign is refused, or
  // "+-5" would be read as -5.
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) return std::nullopt;
  }
  if (word.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number that fits T: "12a", an overflow, or "-1" for an unsigned type
  // all give nullopt.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// "YYYY-MM-DDTHH:MM:SSZ" exactly, as Unix seconds.
std::optional<int64_t> utc_seconds(std::string_view word) {
  if (word.size() != 20) return std::nullopt;
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  // In the shape a "d" stands for any digit, and every other character must match itself. After
  // this loop num can convert without checks of its own.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = word[i] >= '0' && word[i] <= '9';
    if (shape[i] == 'd' ? !digit : word[i] != shape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (word[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day date{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                      day(static_cast<unsigned>(num(8, 2)))};
  int h = num(11, 2), m = num(14, 2), s = num(17, 2);
  // date.ok() refuses days that do not exist, such as 30 February, and a leap second written as 60
  // is refused too. As a worked case, 1970-01-02T00:01:00Z gives 1 * 86400 + 60 = 86460.
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * 86400 + h * 3600 +
         m * 60 + s;
}

// Nanoseconds are kept so that two files written within the same second can still be put in order.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
};

std::optional<FileTime> modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

bool briefly_quiet(const DecisionInput& in) {
  if (!in.silent_seconds || !in.cpu) return false;
  // With a silence of 600 the limit is 60 seconds; with a silence of 30 it is 30, so this test is
  // never stricter than silent().
  return *in.silent_seconds >= std::min(in.silence_seconds, kBriefSilence) && *in.cpu < kQuietCpu;
}

bool silent(const DecisionInput& in) {
  // An unmeasured silence or CPU use never counts as silent, so decide_state does not call a
  // member hung on missing data.
  if (!in.silent_seconds || !in.cpu) return false;
  return *in.silent_seconds >= in.silence_seconds && *in.cpu < kQuietCpu;
}

// Judges by its tasks a member that has no live window or has gone silent. One active task makes
// it stuck for the given reason; failing that, a paused task or one waiting for a person makes it
// waiting; with no tasks, or only done ones, it is idle. The final true lets scan_members look up
// whether the member was already restarted.
Decision task_rule(const DecisionInput& in, StateReason reason) {
  // A null pointer and an empty optional both mean the tasks were not read, which must not pass
  // for holding none.
  if (in.holds == nullptr || !*in.holds) return {SessionState::Unknown, {}, {}, false};
  const auto& holds = **in.holds;
  if (holds.empty()) return {SessionState::Idle, {}, {}, false};
  for (const auto& task : holds) {
    if (is_active_task_state(task.state)) return {SessionState::Stuck, reason, {}, true};
  }
  // A second loop, so that an active task anywhere in the list wins over a paused one listed
  // before it.
  for (const auto& task : holds) {
    if (task.state == "paused" || task.state == "waiting-for-person")
      return {SessionState::Waiting, {}, {}, false};
  }
  return {SessionState::Idle, {}, {}, false};
}

int role_rank(std::string_view role) {
  if (role == "maintainer") return 0;
  if (role == "reviewer") return 1;
  if (role == "developer") return 2;
  return 3;
}

// Whether the supervisor already restarted this member once for a task it still works on.
bool left_for_a_person(const ScanSettings& settings, std::string_view project,
                       const std::string& name, const std::vector<HeldTask>& holds) {
  // The folder is dereferenced unchecked: the caller must have made sure that memory_folder is
  // set.
  auto memory = read_memory(*settings.memory_folder, project);
  if (!memory) return false;
  for (const auto& task : holds) {
    // The key is the member's name, a space and the task id, as in "app-developer-2 a7". A restart
    // for a task that is no longer active does not count.
    if (is_active_task_state(task.state) && memory->restarted.count(name + " " + task.id)) return true;
  }
  return false;
}

}  // namespace

std::string_view state_text(SessionState state) {
  switch (state) {
    case SessionState::Idle: return "idle";
    case SessionState::Working: return "working";
    case SessionState::Asking: return "asking";
    case SessionState::Waiting: return "waiting";
    case SessionState::Stuck: return "stuck";
    case SessionState::Unknown: return "unknown";
  }
  return "unknown";
}

std::string_view reason_text(StateReason reason) {
  switch (reason) {
    case StateReason::Stopped: return "stopped";
    case StateReason::Hung: return "hung";
    case StateReason::Limit: return "limit";
    case StateReason::Login: return "login";
  }
  return "stopped";
}

// Stuck members sort before all others whatever their role, then role_rank decides. Two members of
// the same role and group compare as equal, so only a stable sort keeps their earlier order.
bool member_role_order(const Member& a, const Member& b) {
  bool a_stuck = a.state == SessionState::Stuck;
  bool b_stuck = b.state == SessionState::Stuck;
  if (a_stuck != b_stuck) return a_stuck;
  return role_rank(a.role) < role_rank(b.role);
}

bool is_active_task_state(std::string_view state) {
  // Defined by exclusion: a state not named here, such as "in-progress" or one added later, counts
  // as active.
  return state != "done" && state != "paused" && state != "waiting-for-person";
}

uint64_t silence_seconds(const std::optional<std::string>& value) {
  if (!value) return kDefaultSilence;
  auto n = read_int<uint64_t>(text::trim(*value));
  // Zero is refused along with unreadable text, since with a limit of 0 any idle moment would
  // count as silence.
  if (!n || *n == 0) return kDefaultSilence;
  return *n;
}

// Gives the names in sorted order, as readdir promises none. A folder that cannot be opened gives
// an empty list, the same as one with nothing in it.
std::vector<std::string> list_folders(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // This skips "." and ".." as well as hidden folders.
    if (name.empty() || name.front() == '.') continue;
    struct stat st {};
    // stat follows links, so a link to a folder is listed too; an entry that vanished since
    // readdir is passed over.
    if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> member_folders(const std::string& worktrees) {
  auto names = list_folders(worktrees);
  // Examine checkouts lie in the same folder as the members' worktrees but are not members
  // themselves.
  std::erase_if(names, [&](const std::string& name) {
    return examine_checkout_owner(worktrees + "/" + name).has_value();
  });
  return names;
}

// For project "app" and role "developer", the folder "app-developer-2" gives "2". A folder equal
// to "app-developer", or one that does not start with it, gives an empty suffix.
std::string member_suffix(std::string_view project, std::string_view role,
                          std::string_view folder) {
  if (role.empty()) return {};
  std::string prefix(project);
  prefix += '-';
  prefix += role;
  // Refusing an equal length as well leaves at least one character in rest, which the call to
  // front() below needs.
  if (folder.size() <= prefix.size() || folder.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = folder.substr(prefix.size());
  if (rest.front() == '-') rest.remove_prefix(1);
  return std::string(rest);
}

MemberIdentity member_identity(const sys::GitAt& gits, const std::string& projects_dir,
                               std::string_view project, std::string_view folder) {
  const std::string worktree =
      projects_dir + "/" + std::string(project) + "/.worktrees/" + std::string(folder);
  MemberIdentity id;
  const std::string project_dir = projects_dir + "/" + std::string(project);
  // Without a readable ROLE file the role stays empty, and member_suffix then returns an empty
  // suffix as well.
  if (auto bytes = sys::read_bounded(agents_dir(worktree) + "/ROLE", sys::kMarkerFileLimit, project_dir)) {
    id.role = without_final_line_feeds(text::lossy_utf8(*bytes));
  }
  id.suffix = member_suffix(project, id.role, text::lossy_utf8(folder));
  id.label = window_name(id.role, id.suffix);
  auto head = gits.at(worktree)->head_name();
  // A failed git call and a head without a name both show as "?".
  id.branch = head && *head ? std::move(**head) : "?";
  return id;
}

// Expects the tab-separated fields in the order tmux_windows asks for them. A missing or
// unreadable number leaves that field unset but keeps the row, so the window can still be found by
// name.
std::vector<WindowRow> parse_window_rows(std::string_view text) {
  std::vector<WindowRow> rows;
  for (auto line : text::split_lines(text)) {
    std::vector<std::string_view> fields = text::split_at(line, '\t');
    WindowRow row;
    row.name = std::string(fields[0]);
    if (fields.size() > 1) row.activity = read_int<int64_t>(fields[1]);
    if (fields.size() > 2) row.pane_pid = read_int<uint32_t>(fields[2]);
    row.dead = fields.size() > 3 && fields[3] == "1";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<WindowRow>> tmux_windows(const Runner& runner, std::string_view project) {
  auto listed = sys::Tmux(runner).list_windows(
      tmux_target(project), "#{window_name}\t#{window_activity}\t#{pane_pid}\t#{pane_dead}");
  if (listed) return parse_window_rows(*listed);
  // No session is a real answer: there are no windows, so members count as absent. Any other error
  // gives nullopt, which makes them unanswered and their state unknown.
  if (listed.error().no_session()) return std::vector<WindowRow>{};
  return std::nullopt;
}

// True when the prompted file is newer than the started file; scan_members takes this as the
// member asking. Equal times or a missing file give false, so a prompt from before the latest
// start no longer counts.
bool agents_times(const std::string& worktree) {
  const std::string dir = agents_dir(worktree);
  auto prompted = modified(dir + "/prompted");
  auto started = modified(dir + "/started");
  if (!prompted || !started) return false;
  if (prompted->sec != started->sec) return prompted->sec > started->sec;
  return prompted->nsec > started->nsec;
}

std::vector<std::string> refusals_since_start(const std::string& worktree) {
  const std::string dir = agents_dir(worktree);
  auto started = modified(dir + "/started");
  if (!started || started->sec < 0) return {};
  auto bytes = sys::read_bounded(dir + "/refused", sys::kTextFileLimit, worktree);
  // One invalid byte discards the whole file, not just its line.
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  std::vector<std::string> counted;
  for (auto line : text::split_lines(*bytes)) {
    std::string_view first = line.substr(0, line.find(' '));
    auto when = utc_seconds(first);
    // Only whole seconds are compared, so a refusal in the same second as the start is counted.
    // Lines that do not begin with a valid time are skipped.
    if (when && *when >= started->sec) counted.emplace_back(line);
  }
  return counted;
}

// Takes what follows the second space and strips its quotes: a line of the form "time word 'rm -rf
// x'" gives "rm -rf x". Later spaces belong to the text, and nothing inside the quotes is
// unescaped.
std::optional<std::string> last_refused_of(std::string_view line) {
  auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view third = line.substr(second + 1);
  // The length check turns away a lone quote, which would otherwise serve as both the opening and
  // the closing one.
  if (text::char_count(third) < 2 || third.front() != '\'' || third.back() != '\'') return std::nullopt;
  return std::string(third.substr(1, third.size() - 2));
}

std::optional<std::vector<HeldTask>> read_holds(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* tasks = parsed->find("tasks");
  if (tasks == nullptr || !tasks->is_array()) return std::nullopt;
  std::vector<HeldTask> holds;
  for (const auto& item : tasks->items) {
    // One malformed item voids the whole answer, because a shortened list could make a member with
    // active work look idle.
    if (!item.is_object()) return std::nullopt;
    const json::Value* id = item.find("id");
    const json::Value* state = item.find("state");
    if (id == nullptr || !id->is_string() || state == nullptr || !state->is_string())
      return std::nullopt;
    holds.push_back({id->str, state->str});
  }
  return holds;
}

// The order of the tests sets their priority. Take a member silent for 90 seconds at 0.2 CPU with
// a silence limit of 600: with a signal it is stuck, while with neither a signal nor a question it
// is still working, as 90 is below 600.
Decision decide_state(const DecisionInput& in) {
  switch (in.window) {
    case WindowSeen::Unanswered:
      return {SessionState::Unknown, {}, {}, false};
    case WindowSeen::Absent:
      return task_rule(in, StateReason::Stopped);
    case WindowSeen::Live:
      break;
  }
  if (in.signal && briefly_quiet(in)) return {SessionState::Stuck, in.signal, in.signal_until, true};
  if (in.asking) return {SessionState::Asking, {}, {}, false};
  // Comes after the asking test, since a member waiting for a reply is quiet too and would
  // otherwise be taken for hung.
  if (silent(in)) return task_rule(in, StateReason::Hung);
  return {SessionState::Working, {}, {}, false};
}

std::vector<Member> scan_members(const Runner& runner, const sys::GitAt& gits, const ScanSettings& settings,
                                 const std::string& projects_dir, std::string_view project) {
  const std::string worktrees = projects_dir + "/" + std::string(project) + "/.worktrees";
  const auto folders = member_folders(worktrees);
  std::vector<Member> members;
  if (folders.empty()) return members;

  std::map<std::string, std::string> handled = settings.handled;
  // A memory folder replaces settings.handled entirely: if the project's memory cannot be read,
  // the map is empty and does not fall back to the caller's.
  if (settings.memory_folder) {
    auto memory = read_memory(*settings.memory_folder, project);
    handled = memory ? memory->handled : std::map<std::string, std::string>{};
  }
  const auto windows = tmux_windows(runner, project);
  std::optional<std::vector<ProcessRow>> table;
  // The process table is read once for all members, and not at all when there is no window to
  // measure.
  if (windows && !windows->empty()) table = process_table(runner);
  std::vector<std::optional<std::string>> lists;
  if (settings.mine_lists) {
    std::vector<std::string> paths;
    for (const auto& folder : folders) paths.push_back(worktrees + "/" + folder);
    lists = settings.mine_lists(paths);
    // Makes lists[i] valid for each folder even if fewer answers came back; the added entries are
    // unset and leave holds unread.
    lists.resize(folders.size());
  }

  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    Member m;
    m.repo = std::string(project);
    m.name = text::lossy_utf8(folder);
    m.worktree = worktrees + "/" + folder;
    auto id = member_identity(gits, projects_dir, project, folder);
    m.role = std::move(id.role);
    m.suffix = std::move(id.suffix);
    m.label = std::move(id.label);
    m.branch = std::move(id.branch);

    const WindowRow* row = nullptr;
    if (!windows) {
      m.window = WindowSeen::Unanswered;
    } else {
      for (const auto& w : *windows) {
        // A window whose pane is dead does not match, so a member whose process has ended counts
        // as absent.
        if (w.name == m.label && !w.dead) {
          row = &w;
          break;
        }
      }
      m.window = row ? WindowSeen::Live : WindowSeen::Absent;
    }
    if (row && row->activity) {
      int64_t quiet = settings.now - *row->activity;
      // The window may have been active after settings.now was taken. A negative difference cast
      // to unsigned would become a huge silence, so it is held at 0.
      m.silent_seconds = quiet < 0 ? 0 : static_cast<uint64_t>(quiet);
    }
    if (row && row->pane_pid && table) {
      if (auto total = tree_cpu_seconds(*table, *row->pane_pid)) {
        m.cpu = cpu_percent(m.worktree, settings.now, *row->pane_pid, *total);
      }
    }
    FoundSignal found;
    if (row) {
      std::optional<std::string> mine;
      if (auto it = handled.find(m.name); it != handled.end()) mine = it->second;
      found = find_signal(pane_text(runner, project, m.label), mine);
    }
    m.handled_visible = found.handled_visible;

    if (settings.mine_lists) {
      if (lists[i]) m.holds = read_holds(*lists[i]);
    } else {
      // The child runs in the member's worktree with QMR_WORKTREE removed, so a value inherited
      // from the caller cannot point it at another one.
      auto answer = runner.output(
          "env", {"-u", "QMR_WORKTREE", settings.self_path, "task", "list", "--mine", "--json"},
          m.worktree);
      if (answer && answer->code == 0) m.holds = read_holds(answer->stdout_text);
    }

    DecisionInput in;
    in.window = m.window;
    in.silent_seconds = m.silent_seconds;
    in.cpu = m.cpu;
    in.silence_seconds = settings.silence_seconds;
    if (found.signal) {
      in.signal = found.signal->kind;
      in.signal_until = found.signal->reset;
    }
    in.asking = agents_times(m.worktree);
    // Points into m, so decide_state must run before m is moved into the list.
    in.holds = &m.holds;
    Decision d = decide_state(in);
    m.state = d.state;
    m.reason = d.reason;
    m.until = d.until;
    // holds is checked because a signal can make a member stuck even though its tasks were not
    // read.
    if (d.state == SessionState::Stuck && d.may_be_left && settings.memory_folder && m.holds) {
      m.left_for_a_person = left_for_a_person(settings, project, m.name, *m.holds);
    }

    auto refusals = refusals_since_start(m.worktree);
    m.refused = refusals.size();
    if (!refusals.empty()) m.last_refused = last_refused_of(refusals.back());
    // task_rule is only ever given Stopped or Hung here, so these two reasons come from the signal
    // on the pane, and only then is its line kept.
    if (m.reason && (*m.reason == StateReason::Limit || *m.reason == StateReason::Login)) {
      m.signal_line = found.line;
    }
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace qmr
