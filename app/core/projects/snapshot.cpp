/*
 * Builds one picture of the projects under a folder by looking from outside: marker files, one
 * listing of all tmux panes, branch names and, when asked, gh. collect_snapshot finds the
 * projects, sorts them into three levels by member worktrees and AGENTS.md, and hands each member
 * to collect_agent, which matches it to a tmux window by label before reading activity and pull
 * request. Text captured from panes lives in PaneTexts and gh's answers in GithubMemory; both come
 * from the caller and outlive a single collection. The parsers of tmux and gh output turn
 * unreadable input into none, so one odd line does not stop the rest.
 */
#include "app/core/projects/snapshot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/core/projects/claude_md_notices.h"
#include "app/core/projects/github_memory.h"
#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/members/role_keys.h"
#include "core/claude_md_scan.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/ready/check.h"
#include "core/session/tmux.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/sys/git_at.h"
#include "core/sys/tmux.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace qmr::app {

namespace fs = std::filesystem;

namespace {

// A marker file of the project as trimmed UTF-8 text; none when it cannot be read, is not
// UTF-8 or is blank.
std::optional<std::string> trimmed_file(const fs::path& file, const fs::path& project) {
  auto bytes = sys::read_bounded(file.string(), sys::kMarkerFileLimit, project.string());
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view t = text::trim(*bytes);
  if (t.empty()) return std::nullopt;
  // The trimmed view points into the bytes read here, which end with this call, so the answer has
  // to be a copy.
  return std::string(t);
}

// What came of a gh that did start. A success leaves err empty and a failure leaves out empty, so
// nothing gh printed before failing is carried along.
struct Ran {
  std::string out;  // standard output as UTF-8 text
  std::string err;  // the whole standard error
  bool ok = false;  // exited with 0
  int code = 0;
};

// gh's answer as a collection keeps it: its exit code and standard error tell one refusal
// from another. None when gh could not be started (`start_error` says why).
std::optional<Ran> ran_of(sys::GhResult<std::string> r, std::string* start_error = nullptr) {
  if (r) return Ran{std::move(*r), "", true, 0};
  sys::GhError& e = r.error();
  // A gh that did not start has no exit code to keep, so the caller gets none and, if it asked,
  // the reason. Other errors become a Ran with ok false.
  if (e.kind == sys::GhError::Kind::NotStarted) {
    if (start_error) *start_error = e.start.text();
    return std::nullopt;
  }
  return Ran{"", std::move(e.stderr_text), false, e.code};
}

// The trimmed output of a run that succeeded with something to say.
std::optional<std::string> answer_of(const std::optional<Ran>& r) {
  // No start, a non-zero exit and blank output all become the same none here; a caller that must
  // tell them apart has to look at the Ran itself.
  if (!r || !r->ok) return std::nullopt;
  std::string_view t = text::trim(r->out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The project's member worktrees (name, role key), in path order.
std::vector<std::pair<std::string, std::string>> member_worktrees(const fs::path& project) {
  std::vector<std::pair<std::string, std::string>> found;
  const fs::path folder = project / ".worktrees";
  if (!sys::is_folder(folder)) return found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // Both entries are folders too, so the test below would let them through.
    if (name == "." || name == "..") continue;
    if (sys::is_folder(folder / std::string(name))) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order; sorting by bytes keeps the members in the same order from
  // one collection to the next.
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    // A folder without a readable ROLE file is not counted as a member, so a project whose
    // worktrees all lack one is classified as if it had none.
    if (auto role = trimmed_file(folder / name / ".agents" / "ROLE", project)) found.emplace_back(std::move(name), *role);
  }
  return found;
}

// What one look at tmux said of every pane.
struct Panes {
  // Failed is the preset, so a path that returns early reports a failure and not an empty list.
  enum class Kind { Rows, NoServer, Failed } kind = Kind::Failed;
  std::vector<PaneRow> rows;
};

Panes read_panes(const Runner& runner) {
  Panes p;
  auto listed = sys::Tmux(runner).list_all_panes(kPaneFormat);
  if (listed) {
    // Rows means that tmux answered, even when no line could be parsed; lines that do not parse
    // are dropped one by one.
    p.kind = Panes::Kind::Rows;
    for (std::string_view line : text::split_lines(*listed))
      if (auto row = parse_pane_row(line)) p.rows.push_back(std::move(*row));
    return p;
  }
  // No server at all, or its socket gone, is no session, not a failure of tmux.
  if (listed.error().no_session()) p.kind = Panes::Kind::NoServer;
  return p;
}

// What tmux said about the project's session: its windows, each by its current pane.
struct Windows {
  enum class Kind { Rows, NoSession, Failed } kind = Kind::Failed;
  // These point into Panes::rows, so that Panes must outlive this value and its rows must not be
  // changed meanwhile.
  std::vector<const PaneRow*> rows;
};

Windows windows_of(const Panes& panes, const std::string& project) {
  Windows w;
  // A failed look stays Failed, since it says nothing about the session; an absent server goes on
  // and ends as NoSession, because its rows are empty.
  if (panes.kind == Panes::Kind::Failed) return w;
  w.kind = Windows::Kind::NoSession;
  const std::string session = tmux_session_name(project);
  for (const PaneRow& row : panes.rows) {
    if (row.session != session) continue;
    w.kind = Windows::Kind::Rows;
    // A window split into two panes has two rows but one active pane, so it appears here once.
    if (row.active) w.rows.push_back(&row);
  }
  return w;
}

// The name of the branch HEAD is on, as `symbolic-ref --short HEAD` would print it, read
// from the work tree's files; none where git's short name could differ (a tag or other
// ref of the same name, a ref outside the branches), which is then git's to say.
std::optional<std::string> branch_from_files(const sys::WorktreeHead& head) {
  constexpr std::string_view kHeads = "refs/heads/";
  // A detached HEAD, or one pointing outside refs/heads/, has no name to work out here. With
  // "refs/heads/fix/login" the name below is "fix/login", slashes included.
  if (head.kind != sys::WorktreeHead::Kind::Symbolic || !head.target.starts_with(kHeads)) return std::nullopt;
  const std::string name = head.target.substr(kHeads.size());
  // Git looks a short name up in these places too. With a branch v1 and a tag v1, git prints
  // "heads/v1", so plain "v1" would be wrong. A path whose state is anything but Missing counts as
  // a clash.
  for (const std::string& other : {head.git_dir + "/" + name, head.common_dir + "/" + name,
                                   head.common_dir + "/refs/" + name, head.common_dir + "/refs/tags/" + name})
    if (sys::path_kind(other) != sys::PathKind::Missing) return std::nullopt;
  // A packed ref has no file of its own, so the paths above cannot reveal it. Each line is
  // compared by what follows its first space; a line without a space gives an empty ref and
  // matches nothing.
  if (auto packed = sys::read_small_file(head.common_dir + "/packed-refs")) {
    for (std::string_view line : text::split_lines(*packed)) {
      std::string_view ref = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
      if (ref == "refs/" + name || ref == "refs/tags/" + name) return std::nullopt;
    }
  }
  return name;
}

// Tries the work tree's files first and asks head_name() when they give no certain answer. If both
// fail the branch is none, and collect_agent then looks for no pull request.
std::optional<std::string> branch_of(const sys::GitAt& gits, const std::string& path) {
  const auto git = gits.at(path);
  if (auto head = git->worktree_head())
    if (auto name = branch_from_files(*head)) return name;
  if (auto named = git->head_name()) return std::move(*named);
  return std::nullopt;
}

// The person's GitHub login, asked once per run of the app; a failed answer is kept too.
std::optional<std::string> github_login(const Runner& runner) {
  static std::once_flag asked;
  static std::optional<std::string> login;
  // call_once makes callers on other threads wait for the first one, whose runner is the one used;
  // the runners of later calls are ignored.
  std::call_once(asked, [&] { login = answer_of(ran_of(sys::Gh(runner).login())); });
  return login;
}

// What gh's answers depend on, and what they were, for a collection.
struct GhSight {
  GithubMemory* memory = nullptr;
  std::string inputs;
};

// Reverses outcome_of: ok is not stored, because it follows from the exit code being 0.
std::optional<Ran> remembered(const std::optional<GhOutcome>& o) {
  if (!o) return std::nullopt;
  return Ran{o->out, o->err, o->code == 0, o->code};
}

GhOutcome outcome_of(const Ran& r) { return GhOutcome{r.code, r.out, r.err}; }

// Gives an error text when gh cannot be started or refuses, and none when it exits with 0. The
// check counts as made in all three cases, so checked is true from the start.
GithubCheck check_github(bool german, const Runner& runner, const GhSight& gh) {
  GithubCheck check{true, std::nullopt};
  std::string start_error;
  std::optional<Ran> r = gh.memory ? remembered(gh.memory->auth_status(gh.inputs)) : std::nullopt;
  if (!r) {
    r = ran_of(sys::Gh(runner).auth_status(), &start_error);
    // An answer is handed to the memory whether gh succeeded or refused. A gh that did not start
    // leaves r empty, so that failure is not handed over and the next collection tries again.
    if (r && gh.memory) gh.memory->saw_auth_status(gh.inputs, outcome_of(*r));
  }
  if (!r) {
    check.error = app_text(german, "gh-not-available", {{"why", start_error}});
  } else if (!r->ok) {
    if (r->err.empty())
      check.error = app_text(german, "gh-auth-status-failed");
    else {
      // The page gets one line: "not logged in\r\nmore" becomes "not logged in". Without a newline
      // find gives npos and substr takes the whole text.
      std::string_view first = std::string_view(r->err).substr(0, r->err.find('\n'));
      if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
      check.error = std::string(first);
    }
  }
  return check;
}

uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0; converting the negative value would wrap to a huge
  // unsigned number.
  return since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Fills in one member step by step. Names and branch come first, as they need no tmux; a member
// without a window stops there with Unknown or Inactive, and the rest describes a member whose
// window exists. The status starts as Working and is raised to NeedsYou by a pull request alone.
AgentSnapshot collect_agent(bool german, const Runner& runner, const sys::GitAt& gits, PaneTexts& panes,
                            const std::string& project,
                            const fs::path& worktree_path, const std::string& worktree, const std::string& key,
                            const Windows& windows, bool include_github, const GhSight& gh,
                            const std::optional<std::string>& repo) {
  AgentSnapshot a;
  a.worktree = worktree;
  // Must come before the window search below, which compares window names with the label set here.
  name_agent(german, a, project, key);
  const std::string path = worktree_path.string();
  a.branch = branch_of(gits, path);

  const PaneRow* pane_row = nullptr;
  if (windows.kind == Windows::Kind::Rows) {
    for (const PaneRow* r : windows.rows)
      if (r->window.name == a.window_label) {
        pane_row = r;
        break;
      }
  }
  const WindowRow* row = pane_row ? &pane_row->window : nullptr;
  if (row == nullptr) {
    // Inactive claims that the window is gone, which holds only if tmux answered; after a failed
    // look the state is Unknown.
    a.status = windows.kind == Windows::Kind::Failed ? AgentStatus::Unknown : AgentStatus::Inactive;
    return a;
  }

  // Two steps up from <project>/.worktrees/<name> is the project folder, which trimmed_file hands
  // to the bounded read.
  if (auto tool = trimmed_file(worktree_path / ".agents" / "TOOL", worktree_path.parent_path().parent_path())) {
    a.tool = *tool;
    // Any other tool named in the file leaves tool_verified as none, which the page gets as null,
    // distinct from false.
    if (*tool == "claude") a.tool_verified = true;
    if (*tool == "codex") a.tool_verified = false;
  } else {
    // Without a TOOL file the pane's current command stands in, and tool_verified stays none.
    a.tool = row->command;
  }

  // Joined, so that a wrapped line comes whole; down to the cursor's line, which is left out.
  std::optional<int> cursor;
  if (row->cursor_row) cursor = static_cast<int>(*row->cursor_row);
  // In tmux, row 0 is the top of the screen and -3 is three lines up in the history. A cursor on
  // row 0 thus still has lines above it to report.
  if (auto pane = panes.text(runner, *pane_row, /*joined=*/true, -3, cursor)) a.activity = last_activity_line(*pane);

  if (row->activity) {
    uint64_t now = now_seconds();
    // The activity time can lie ahead of the time read here; the age is then 0, where an unsigned
    // subtraction would wrap.
    a.age_seconds = now > *row->activity ? now - *row->activity : 0;
  }

  a.status = AgentStatus::Working;
  if (include_github && a.branch) {
    // The memory is asked by gh's inputs and the project's repository stamp, not by branch, so
    // what it returns applies to every member of the project.
    std::optional<Ran> answer = gh.memory ? remembered(gh.memory->pull_requests(gh.inputs, repo)) : std::nullopt;
    if (!answer) {
      // The filter takes the first pull request of the list, and parse_pull_request reads that one
      // object. The fields named here are the ones it looks for.
      answer = ran_of(sys::Gh(runner, path).branch_pull_requests(
          *a.branch, "number,url,isDraft,title,reviewDecision,reviewRequests,author", ".[0]"));
      if (answer && gh.memory) gh.memory->saw_pull_requests(gh.inputs, repo, outcome_of(*answer));
    }
    std::optional<PullRequest> pr;
    if (answer && answer->ok) pr = parse_pull_request(answer->out);
    if (pr) {
      a.pr_number = pr->number;
      a.pr_url = pr->url;
      // Number 42 titled "Fix login" gives "#42 Fix login"; without a title it is "#42".
      a.headline = "#" + std::to_string(pr->number) + (pr->title ? " " + *pr->title : "");
      // A draft still shows its number and address but asks nothing of the person, so their login
      // is not looked up for it.
      if (!pr->draft) {
        if (auto login = github_login(runner)) {
          bool asked = std::find(pr->review_requests.begin(), pr->review_requests.end(), *login) !=
                       pr->review_requests.end();
          // Requested changes concern the person only on their own pull request; on someone else's
          // they wait for that author.
          bool changes = pr->author == *login && pr->review_decision == "CHANGES_REQUESTED";
          if (asked || changes) a.status = AgentStatus::NeedsYou;
        }
      }
    }
  }
  return a;
}

// NeedsYou counts as running too: members that are Working, NeedsYou and Inactive give running 2
// and needs_you 1. Both counts restart at 0, so calling it again does not add up.
void count(ProjectSnapshot& p) {
  p.running = 0;
  p.needs_you = 0;
  for (const AgentSnapshot& a : p.agents) {
    if (a.status == AgentStatus::Working || a.status == AgentStatus::NeedsYou) ++p.running;
    if (a.status == AgentStatus::NeedsYou) ++p.needs_you;
  }
}

std::string lower_name(const std::string& name) { return text::to_lower(name); }

// Sorts by the lower-cased name that `name` picks from an element. "Shop" and "shop" compare equal
// and keep the order they were found in, as the sort is stable.
template <class T, class Name>
void sort_by_name(std::vector<T>& list, Name name) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return lower_name(name(a)) < lower_name(name(b)); });
}

// Writes 3.5 as "3.50". snprintf stays within the buffer and cuts a longer number short.
std::string two_decimals(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", ms);
  return buf;
}

}  // namespace

// ---- pieces ---------------------------------------------------------------------------------

void write_value(std::string& out, AgentStatus status) {
  // The preset word serves Unknown, whose case below just breaks, and would also serve a value
  // outside the enum.
  std::string_view word = "unknown";
  switch (status) {
    case AgentStatus::Working: word = "working"; break;
    case AgentStatus::NeedsYou: word = "needs_you"; break;
    case AgentStatus::Inactive: word = "inactive"; break;
    case AgentStatus::Unknown: break;
  }
  json::append_quoted(out, word);
}

std::string role_abbreviation(std::string_view role) {
  if (role.empty()) return "---";
  // The tool's abbreviation knows "none" as no role; here it is a role like any other.
  if (role == "none") return "NON";
  return role_abbrev(role);
}

void name_agent(bool german, AgentSnapshot& a, const std::string& project, const std::string& key) {
  a.role_key = key;
  a.role = role_label(german, key);
  const std::string abbreviation = role_abbreviation(key);
  const std::string base = project + "-" + key;
  a.window_label = abbreviation;
  // The worktree must be set by the caller beforehand. One that equals the base or does not begin
  // with it keeps the bare abbreviation and gets no suffix.
  if (a.worktree.size() > base.size() && a.worktree.compare(0, base.size(), base) == 0) {
    std::string_view rest = std::string_view(a.worktree).substr(base.size());
    // A dash is what makes the rest a suffix. For project shop and role developer,
    // "shop-developer2" gets the label DEV·2 but no suffix, and "shop-developer-" leaves nothing
    // after the dash and stays DEV.
    if (rest.front() == '-') {
      rest.remove_prefix(1);
      if (!rest.empty()) a.suffix = std::string(rest);
    }
    if (!rest.empty()) a.window_label = abbreviation + "\u00B7" + std::string(rest);
  }
}


// The order is a contract with parse_pane_row: five fields each ended by a tab, then the part
// parse_window_row reads. The numbers after the process id are joined by spaces so that they count
// as one field, compared as a whole. cursor_y appears twice, once in that field and once to be
// read as a number. The command comes last, so a tab in it does no harm.
const char* const kPaneFormat =
    "#{pane_active}\t#{pane_dead}\t#{pane_id}\t#{pane_pid} #{history_size} #{cursor_x} #{cursor_y} #{pane_width} "
    "#{pane_height}\t#{session_name}\t#{window_name}\t#{window_activity}\t#{cursor_y}\t#{pane_current_command}";

namespace {

// The window's part of a pane line ("name\tactivity\tcursor row\tcommand"); none for an
// empty name. What is missing or unreadable after the name stays unknown.
std::optional<WindowRow> parse_window_row(std::string_view line) {
  std::size_t tab = line.find('\t');
  WindowRow row;
  // Without a tab, npos makes this the whole line, so a bare name is a valid window whose other
  // values are unknown.
  row.name = std::string(line.substr(0, tab));
  if (row.name.empty()) return std::nullopt;
  if (tab == std::string_view::npos) return row;
  std::string_view rest = line.substr(tab + 1);
  std::size_t tab2 = rest.find('\t');
  row.activity = text::plus_decimal_u64(rest.substr(0, tab2));
  if (tab2 == std::string_view::npos) return row;
  rest = rest.substr(tab2 + 1);
  std::size_t tab3 = rest.find('\t');
  row.cursor_row = text::plus_decimal_u32(rest.substr(0, tab3));
  // Takes everything after the third tab, further tabs included; an empty command stays none.
  if (tab3 != std::string_view::npos && tab3 + 1 < rest.size()) row.command = std::string(rest.substr(tab3 + 1));
  return row;
}

}  // namespace

// Cuts five fields off the front and leaves the remainder to parse_window_row. A line with fewer
// than five tabs is refused whole, since its fields could not be told apart.
std::optional<PaneRow> parse_pane_row(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view fields[5];
  for (std::string_view& field : fields) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    field = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  auto window = parse_window_row(line);
  if (!window) return std::nullopt;
  PaneRow row;
  // The flags are true for exactly "1"; any other text reads as false.
  row.active = fields[0] == "1";
  row.dead = fields[1] == "1";
  row.id = std::string(fields[2]);
  row.change = std::string(fields[3]);
  row.session = std::string(fields[4]);
  row.window = std::move(*window);
  return row;
}

std::optional<std::string> PaneTexts::text(const Runner& runner, const PaneRow& pane, bool joined,
                                           std::optional<int> from, std::optional<int> to) {
  // Captures of one pane with different options are different texts, so the options are part of
  // the key: joined, from -3 to 12 gives "J-3:12", and no options at all gives ":".
  const auto key = std::make_pair(pane.id, std::string(joined ? "J" : "") + (from ? std::to_string(*from) : "") + ":" +
                                               (to ? std::to_string(*to) : ""));
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto kept = kept_.find(key);
    // tmux's activity time has whole seconds, so equal values alone do not prove that nothing
    // changed. With activity 100, a text taken at 100 is captured again, as output may have
    // followed within that second; one taken at 101 is reused. A pane with unknown activity is
    // captured anew on every call.
    if (kept != kept_.end() && kept->second.activity == pane.window.activity && kept->second.change == pane.change &&
        pane.window.activity && *pane.window.activity < kept->second.taken)
      return kept->second.text;
  }
  // Read before the capture: a later reading could make output that came just after the capture
  // look older than it, and a stale text would be kept. The lock is not held here, so a slow tmux
  // does not block other callers; if two capture the same pane, the later store wins.
  const uint64_t taken = now_seconds();
  auto captured = sys::Tmux(runner).capture_pane(pane.id, joined, from, to);
  // A failed capture leaves the kept entry as it was; its activity and change are compared again
  // on the next call.
  if (!captured) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock_);
  kept_.insert_or_assign(key, Kept{pane.window.activity, pane.change, taken, *captured});
  return std::move(*captured);
}

void PaneTexts::retain(const std::set<std::string>& ids) {
  std::lock_guard<std::mutex> hold(lock_);
  // The first half of the key is the pane id, so all option variants of a vanished pane go
  // together.
  std::erase_if(kept_, [&](const auto& entry) { return !ids.contains(entry.first.first); });
}

std::optional<PullRequest> parse_pull_request(std::string_view answer) {
  std::string_view t = text::trim(answer);
  // With no pull request in the list, `.[0]` has nothing to give; blank output and "null" both
  // mean that.
  if (t.empty() || t == "null") return std::nullopt;
  auto v = json::parse(t);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* number = v->find("number");
  const json::Value* url = v->find("url");
  if (!number || number->kind != json::Kind::Unsigned || !url || !url->is_string()) return std::nullopt;
  PullRequest pr;
  pr.number = number->u;
  pr.url = url->str;
  // From here on a missing field or one of another type keeps its default, so one odd field does
  // not cost the whole pull request. A missing isDraft thus reads as not a draft.
  if (const auto* title = v->find("title"); title && title->is_string()) pr.title = title->str;
  if (const auto* draft = v->find("isDraft"); draft && draft->kind == json::Kind::Bool) pr.draft = draft->boolean;
  if (const auto* d = v->find("reviewDecision"); d && d->is_string()) pr.review_decision = d->str;
  if (const auto* author = v->find("author"); author && author->is_object())
    if (const auto* login = author->find("login"); login && login->is_string()) pr.author = login->str;
  // Requests without a login string are passed over, as there is nothing to compare with the
  // person's login.
  if (const auto* requests = v->find("reviewRequests"); requests && requests->is_array())
    for (const json::Value& r : requests->items)
      if (const auto* login = r.is_object() ? r.find("login") : nullptr; login && login->is_string())
        pr.review_requests.push_back(login->str);
  return pr;
}

// Drops the cursor's line, then walks up from the bottom and stops at the first line with a letter
// or digit.
std::optional<std::string> last_activity_line(std::string_view pane) {
  constexpr std::size_t kLongest = 80;
  std::string_view rest = pane;
  // The final newline ends the last line and does not start another. From "Building\n> \n" this
  // leaves "Building\n> ", the cut below removes "> ", and "Building" is found. With the newline
  // left in, the empty end would be taken for the cursor's line.
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  // The cursor's line goes first: it is still being written.
  std::size_t cursor = rest.rfind('\n');
  // A single line is the cursor's own, so nothing is left to report.
  rest = cursor == std::string_view::npos ? std::string_view() : rest.substr(0, cursor);
  while (!rest.empty()) {
    std::size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
    // Decoded so that the limit counts characters and a cut cannot fall inside a multi-byte one.
    std::u32string chars = text::decode(text::trim(line));
    if (std::none_of(chars.begin(), chars.end(), [](char32_t c) { return text::is_alphanumeric(c); })) continue;
    if (chars.size() <= kLongest) return text::encode(chars);
    // The search includes index 80, the character just past the limit: a space there means that
    // the first 80 characters end on a whole word and all stay. The added "…" comes on top of
    // them.
    std::size_t space = chars.find_last_of(U" \t", kLongest);
    std::u32string_view kept = std::u32string_view(chars).substr(0, space == std::u32string::npos ? 0 : space);
    while (!kept.empty() && (kept.back() == U' ' || kept.back() == U'\t')) kept.remove_suffix(1);
    // A long line with no space to cut at ends the search with none; an older line further up is
    // not offered in its place, as it would no longer be the latest.
    if (kept.empty()) return std::nullopt;
    return text::encode(kept) + "\u2026";
  }
  return std::nullopt;
}

// What matters is whether the sum is above 0, not its size: projects with one and with five
// waiting members are ordered by name between them. collect_snapshot leaves stuck at 0, so the
// order has to be made again once stuck is set.
void sort_projects(std::vector<ProjectSnapshot>& projects) {
  std::stable_sort(projects.begin(), projects.end(), [](const ProjectSnapshot& a, const ProjectSnapshot& b) {
    bool a_first = a.needs_you + a.stuck > 0;
    bool b_first = b.needs_you + b.stuck > 0;
    if (a_first != b_first) return a_first;
    return lower_name(a.name) < lower_name(b.name);
  });
}

// ---- the collector --------------------------------------------------------------------------

Result<TeamSnapshot, std::string> collect_snapshot(bool german, const fs::path& projects_dir, bool include_github,
                                                   const Runner& runner, const sys::GitAt& gits) {
  // These texts last for this call alone, so no capture from an earlier collection can be reused.
  PaneTexts fresh;
  return collect_snapshot(german, projects_dir, include_github, runner, gits, fresh);
}

Result<TeamSnapshot, std::string> collect_snapshot(bool german, const fs::path& projects_dir, bool include_github,
                                                   const Runner& runner, const sys::GitAt& gits, PaneTexts& pane_texts,
                                                   GithubMemory* github, const EnvReader& env) {
  TeamSnapshot snap;
  // A path may hold bytes that are not UTF-8, while the answer sent to the page is text.
  snap.projects_dir = text::lossy_utf8(projects_dir.native());

  std::vector<fs::path> found;
  if (auto listed = find_projects(projects_dir)) {
    found = std::move(*listed);
  } else if (listed.error() != std::errc::no_such_file_or_directory) {
    return err(os_error_text(listed.error()));
  }

  GhSight gh;
  // All three are needed: without the environment there are no inputs to tell whether a remembered
  // answer still applies, so gh is then asked directly.
  if (include_github && github && env) gh = GhSight{github, gh_inputs(env)};
  if (include_github) snap.github = check_github(german, runner, gh);
  // The clock starts after the folder listing and the gh sign-in check, so collect_ms leaves those
  // out; the pull request questions for members are included.
  const auto started = std::chrono::steady_clock::now();

  AboveMap above;
  std::size_t counted = 0;
  // tmux is asked once, and only when some project has members.
  std::optional<Panes> panes;
  for (const fs::path& path : found) {
    const std::string name = path.filename().native();
    if (!text::is_valid_utf8(name)) continue;
    // Counted after the UTF-8 test, and each name counted ends in exactly one of the three lists,
    // so classified equals their sizes added up.
    ++counted;
    // Only whether the name passes counts here, not the words of a failure.
    const bool name_valid = !validate_name(false, name, "repository");
    auto worktrees = member_worktrees(path);
    if (worktrees.empty()) {
      struct stat st {};
      // stat follows links, so a link to a regular file counts as AGENTS.md, while a folder of
      // that name does not.
      if (::stat((path / "AGENTS.md").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ConfiguredProject c{name, member_roles(), name_valid, unlinked_claude_md(path), {}};
        c.claude_md_shadows = claude_md_notices(german, projects_dir, above, path, name);
        snap.configured.push_back(std::move(c));
      } else {
        snap.unconfigured.push_back({name});
      }
      continue;
    }

    ProjectSnapshot p;
    p.name = name;
    // A failed look is kept as well, so one collection does not ask tmux again for each further
    // project.
    if (!panes) panes = read_panes(runner);
    const Windows windows = windows_of(*panes, name);
    if (windows.kind != Windows::Kind::Failed) {
      // An empty list says that tmux answered and the project has no session; none says that tmux
      // failed. The rows are copied because windows points into panes, which ends with this
      // function.
      p.panes.emplace();
      for (const PaneRow* row : windows.rows) p.panes->push_back(*row);
    }
    // Worked out once for the project and shared by its members.
    const std::optional<std::string> repo = gh.memory ? repository_stamp(path.string()) : std::nullopt;
    for (const auto& [worktree, key] : worktrees) {
      if (!text::is_valid_utf8(worktree)) continue;
      p.agents.push_back(collect_agent(german, runner, gits, pane_texts, name, path / ".worktrees" / worktree, worktree, key,
                                       windows, include_github, gh, repo));
    }
    p.all_roles = member_roles();
    for (const RoleChoice& role : p.all_roles) {
      bool used = std::any_of(p.agents.begin(), p.agents.end(),
                              [&](const AgentSnapshot& a) { return a.role_key == role.role_key; });
      // A role stays available until some member of the project holds it.
      if (!used) p.available_roles.push_back(role);
    }
    sort_agents(p.agents);
    count(p);
    p.name_valid = name_valid;
    p.claude_md_unlinked = unlinked_claude_md(path);
    p.claude_md_shadows = claude_md_notices(german, projects_dir, above, path, name);
    snap.projects.push_back(std::move(p));
  }

  // A look that failed or found no server lists no ids, and retaining by that would throw away
  // every kept text.
  if (panes && panes->kind == Panes::Kind::Rows) {
    std::set<std::string> listed;
    for (const PaneRow& row : panes->rows) listed.insert(row.id);
    pane_texts.retain(listed);
  }

  snap.classified = static_cast<uint32_t>(counted);
  snap.collect_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // Needs the counts made in the loop, as they decide which projects come first.
  sort_projects(snap.projects);
  sort_by_name(snap.configured, [](const ConfiguredProject& c) -> const std::string& { return c.name; });
  sort_by_name(snap.unconfigured, [](const UnconfiguredProject& u) -> const std::string& { return u.name; });
  snap.claude_md_above = claude_md_above_lines(german, projects_dir, above);
  // A clock before 1970 is raised to the epoch.
  snap.generated_at = utc_time_text(std::max(std::chrono::system_clock::now(), TimePoint()));
  return snap;
}

// "running" here is the number of projects with member worktrees, whether or not their members are
// at work. With 2, 3 and 1 in the lists it reads "classified 6 … (2 running, 3 configured, 1
// unconfigured)".
std::string collect_timing_line(const TeamSnapshot& snap) {
  return "collect: classified " + std::to_string(snap.classified) + " git repositories into 3 levels in " +
         two_decimals(snap.collect_ms) + "ms (" + std::to_string(snap.projects.size()) + " running, " +
         std::to_string(snap.configured.size()) + " configured, " + std::to_string(snap.unconfigured.size()) +
         " unconfigured)";
}

}  // namespace qmr::app
