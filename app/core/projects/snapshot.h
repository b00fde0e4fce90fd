#pragma once
// The project snapshot the main window and the tray show: every linked project with its
// members, seen from outside (worktrees, tmux windows, branches, pull requests), at one
// moment. It never runs qmr; what each member is doing comes from the member watch,
// joined in afterwards.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/members/members.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::app {

// The records below are the answer of get_snapshot as the page reads it: compact, every
// member in its listed order, none as null.

enum class AgentStatus { Working, NeedsYou, Inactive, Unknown };
// As its word ("needs_you").
void write_value(std::string& out, AgentStatus status);

struct RoleChoice {
  std::string role_key;
  std::string role;
  static constexpr std::string_view kName = "RoleChoice";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("role_key", record::Need::Required, s.role_key);
    f("role", record::Need::Required, s.role);
  }
};

struct AgentSnapshot {
  std::string worktree;
  std::string window_label;
  std::string role;
  std::optional<std::string> role_key;
  std::optional<std::string> suffix;
  std::optional<std::string> branch;
  std::optional<std::string> tool;
  std::optional<bool> tool_verified;
  AgentStatus status = AgentStatus::Working;
  std::optional<std::string> headline;
  std::optional<std::string> activity;
  std::optional<uint64_t> age_seconds;
  std::optional<uint64_t> pr_number;
  std::optional<std::string> pr_url;
  // The member's view, set by the member watch's join.
  std::optional<MemberView> member;
  static constexpr std::string_view kName = "AgentSnapshot";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("worktree", Need::Required, s.worktree);
    f("window_label", Need::Required, s.window_label);
    f("role", Need::Required, s.role);
    f("role_key", Need::Nullable, s.role_key);
    f("suffix", Need::Nullable, s.suffix);
    f("branch", Need::Nullable, s.branch);
    f("tool", Need::Nullable, s.tool);
    f("tool_verified", Need::Nullable, s.tool_verified);
    f("status", Need::Required, s.status);
    f("headline", Need::Nullable, s.headline);
    f("activity", Need::Nullable, s.activity);
    f("age_seconds", Need::Nullable, s.age_seconds);
    f("pr_number", Need::Nullable, s.pr_number);
    f("pr_url", Need::Nullable, s.pr_url);
    f("member", Need::Nullable, s.member);
  }
};

// A pane's window as the pane listing shows it, with the pane's cursor and command.
struct WindowRow {
  std::string name;
  std::optional<uint64_t> activity;
  std::optional<std::string> command;
  std::optional<uint32_t> cursor_row;  // of the pane, 0 the top of the screen
};

// One pane of every session's as `list-panes -a` answers kPaneFormat; none for a line
// without all its fields or with an empty window name.
struct PaneRow {
  std::string session;
  WindowRow window;     // the pane's window: its name and activity, the pane's cursor row and command
  bool active = false;  // the window's current pane, the one a window target names
  bool dead = false;
  std::string id;       // "%3"
  // The pane's process, history size, cursor and size: with the window's activity, what
  // tmux changes when the pane's text does.
  std::string change;
};

// The three checks every project with an AGENTS.md shows alike, at the end of its record.
template <class S, class F>
void project_checks(S& s, F&& f) {
  f("name_valid", record::Need::Required, s.name_valid);
  f("claude_md_unlinked", record::Need::Nullable, s.claude_md_unlinked);
  f("claude_md_shadows", record::Need::Required, s.claude_md_shadows);
}

struct ProjectSnapshot {
  std::string name;
  uint32_t running = 0;
  uint32_t needs_you = 0;
  uint32_t stuck = 0;
  std::optional<std::string> status_error;
  std::vector<AgentSnapshot> agents;
  std::vector<RoleChoice> available_roles;
  std::vector<RoleChoice> all_roles;
  bool name_valid = false;
  std::optional<std::string> claude_md_unlinked;
  std::vector<std::string> claude_md_shadows;
  // The session's windows, each by its current pane, as tmux showed them; none when tmux
  // did not answer. For the member watch; never sent.
  std::optional<std::vector<PaneRow>> panes;
  static constexpr std::string_view kName = "ProjectSnapshot";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("name", Need::Required, s.name);
    f("running", Need::Required, s.running);
    f("needs_you", Need::Required, s.needs_you);
    f("stuck", Need::Required, s.stuck);
    f("status_error", Need::Nullable, s.status_error);
    f("agents", Need::Required, s.agents);
    f("available_roles", Need::Required, s.available_roles);
    f("all_roles", Need::Required, s.all_roles);
    project_checks(s, f);
  }
};

struct ConfiguredProject {
  std::string name;
  std::vector<RoleChoice> roles;
  bool name_valid = false;
  std::optional<std::string> claude_md_unlinked;
  std::vector<std::string> claude_md_shadows;
  static constexpr std::string_view kName = "ConfiguredProject";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("roles", record::Need::Required, s.roles);
    project_checks(s, f);
  }
};

// A project folder without AGENTS.md.
struct UnconfiguredProject {
  std::string name;
  static constexpr std::string_view kName = "UnconfiguredProject";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
  }
};

struct GithubCheck {
  bool checked = false;
  std::optional<std::string> error;
  static constexpr std::string_view kName = "GithubCheck";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("checked", record::Need::Required, s.checked);
    f("error", record::Need::Nullable, s.error);
  }
};

struct TeamSnapshot {
  std::string generated_at;
  GithubCheck github;
  std::string projects_dir;
  std::vector<ProjectSnapshot> projects;
  std::vector<ConfiguredProject> configured;
  std::vector<UnconfiguredProject> unconfigured;
  std::vector<std::string> claude_md_above;
  // How the collection went, for the timing line; never sent.
  uint32_t classified = 0;
  double collect_ms = 0;
  static constexpr std::string_view kName = "TeamSnapshot";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("generated_at", Need::Required, s.generated_at);
    f("github", Need::Required, s.github);
    f("projects_dir", Need::Required, s.projects_dir);
    f("projects", Need::Required, s.projects);
    f("configured", Need::Required, s.configured);
    f("unconfigured", Need::Required, s.unconfigured);
    f("claude_md_above", Need::Required, s.claude_md_above);
  }
};

extern const char* const kPaneFormat;
std::optional<PaneRow> parse_pane_row(std::string_view line);

// The texts captured of the members' panes, kept from one snapshot to the next: a pane is
// captured again only when tmux says it changed since (activity, history size, cursor,
// size or process), or when it was active in the second of the last capture, whose output
// may have come after it.
class PaneTexts {
 public:
  // The pane's text as `capture-pane` with these options answers it, captured now or kept;
  // none when tmux cannot capture it.
  std::optional<std::string> text(const Runner& runner, const PaneRow& pane, bool joined,
                                  std::optional<int> from, std::optional<int> to = std::nullopt);
  // Forgets every pane tmux no longer lists.
  void retain(const std::set<std::string>& ids);

 private:
  struct Kept {
    std::optional<uint64_t> activity;
    std::string change;
    uint64_t taken = 0;  // Unix seconds just before the capture
    std::string text;
  };
  std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Kept> kept_;  // by pane id and options
};

// Looks at every project in the folder; GitHub only when asked. A folder that does not
// exist gives an empty snapshot; one that cannot be listed gives the system's text.
// Children run one after another, without a time limit: one look at tmux for every pane,
// a capture of each member's pane that changed since `panes` last saw it (through
// `runner`), and git (the port `gits` hands out) only for a branch its files cannot name
// as git would.
// `github`, given with the environment gh sees, keeps gh's refusals that follow only from
// what it reads on this computer (see github_memory.h). Its texts are in German when
// `german`.
class GithubMemory;
Result<TeamSnapshot, std::string> collect_snapshot(bool german, const std::filesystem::path& projects_dir,
                                                   bool include_github, const Runner& runner,
                                                   const sys::GitAt& gits, PaneTexts& panes,
                                                   GithubMemory* github = nullptr, const EnvReader& env = {});
// The same with nothing kept from before.
Result<TeamSnapshot, std::string> collect_snapshot(bool german, const std::filesystem::path& projects_dir,
                                                   bool include_github, const Runner& runner,
                                                   const sys::GitAt& gits);

// How many repositories the collection classified and how long that took, as one line for
// standard error (the polls collect every few seconds, so it is said only when asked for).
std::string collect_timing_line(const TeamSnapshot& snapshot);

// Where the member watch joins the members' states into the projects, with the snapshot
// just collected; it sets each agent's member, the project's status_error and stuck, and
// corrects statuses, counts and order, holding the member states' lock for the join only.
// The members' words are in German when `german`.
void attach_member_states(bool german, States& states, std::vector<ProjectSnapshot>& projects);

// The project order: projects whose members need the person (or are stuck) first, then by
// the lower-cased name; a stable sort.
void sort_projects(std::vector<ProjectSnapshot>& projects);

// The three-letter mark of a role in window labels: DEV, REV, MNT, "---" for none, else the
// first three characters upper-cased.
std::string role_abbreviation(std::string_view role);

// Sets the agent's role key, role label, window label and suffix from its worktree's name
// and role key: "shop-developer-2" of project shop is DEV·2 with suffix 2. The label of an
// unknown role is in German when `german`.
void name_agent(bool german, AgentSnapshot& agent, const std::string& project, const std::string& key);

// A pull request as `gh pr list … --jq .[0]` answers it; none for "null", non-JSON, or a
// number or address missing or of another type.
struct PullRequest {
  uint64_t number = 0;
  std::string url;
  std::optional<std::string> title;
  bool draft = false;
  std::optional<std::string> review_decision;
  std::string author;
  std::vector<std::string> review_requests;
};
std::optional<PullRequest> parse_pull_request(std::string_view answer);

// A member's activity from its pane captured with wrapped lines joined, down to the
// cursor's line: the last whole line above the cursor's (which is still being written)
// that holds a letter or a digit (a frame, a rule or a bare prompt says nothing), trimmed.
// A line longer than 80 characters is cut at a space and given "…"; one with no space to
// cut at is none, never a piece of a word.
std::optional<std::string> last_activity_line(std::string_view pane);

}  // namespace qmr::app
