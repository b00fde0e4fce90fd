/*
 * Keeps the tray's title, tooltip and click target in step with the members of all projects, and
 * notifies when one starts to need the person. TrayPoll::pass starts a refresh, which reads the
 * projects, folds them into a TrayFold and hands the result to the shell. fold_tray compares each
 * read with the TrayMemory of the one before, so the same memory must be passed every time. The
 * selection stored by a refresh is meant for a later click on the icon.
 */
#include "app/core/desktop/tray.h"

#include <algorithm>

#include "app/core/texts/i18n.h"
#include "app/core/members/role_keys.h"
#include "app/core/desktop/settings.h"
#include "core/project_links.h"
#include "core/sys/console.h"

namespace qmr::app {

namespace {

bool reported(const TrayAgent& agent) {
  // The member watch notifies for these states itself.
  return agent.member_state &&
         (*agent.member_state == "waiting" || *agent.member_state == "asking" || *agent.member_state == "stuck");
}

}  // namespace

// Takes statuses from a full or a light read. A need found by a full read is remembered, because a
// light read may report the same member as just Working.
TrayFold fold_tray(TrayMemory& memory, const std::vector<TrayProject>& projects, bool full) {
  TrayFold fold;
  std::set<TrayKey> seen;
  for (const auto& project : projects) {
    for (const auto& agent : project.agents) {
      TrayKey key{project.name, agent.worktree};
      seen.insert(key);
      bool quiet = reported(agent);
      AgentStatus status = agent.status;
      if (full) {
        if (!quiet) {
          // Members the watch reports on leave this set as it is, in either kind of read.
          if (status == AgentStatus::NeedsYou)
            memory.full_needs_you.insert(key);
          else
            memory.full_needs_you.erase(key);
        }
      } else if (status != AgentStatus::Working) {
        if (!quiet) memory.full_needs_you.erase(key);
      } else if (memory.full_needs_you.count(key)) {
        // A need only the full refresh can see lasts while the member keeps working.
        status = AgentStatus::NeedsYou;
      }
      auto before = memory.statuses.find(key);
      bool had = before != memory.statuses.end();
      bool was_needing = had && before->second == AgentStatus::NeedsYou;
      memory.statuses[key] = status;
      // A notice needs a change seen between two reads. The first fold and a member seen for the
      // first time give none, and a need that goes on is not announced again.
      if (status == AgentStatus::NeedsYou && memory.primed && had && !was_needing && !quiet)
        fold.notices.push_back({project.name, agent});
    }
  }
  // Members that are gone are forgotten; one that comes back counts as new and gives no notice at
  // once.
  std::erase_if(memory.statuses, [&](const auto& entry) { return !seen.count(entry.first); });
  std::erase_if(memory.full_needs_you, [&](const TrayKey& key) { return !seen.count(key); });
  memory.primed = true;

  // The map is ordered by (project, worktree) as bytes: the first needing member wins.
  for (const auto& [key, status] : memory.statuses) {
    // A member in need counts as running too: two Working and one NeedsYou give running 3 and
    // needing 1, shown as "3 · ● 1".
    if (status == AgentStatus::Working || status == AgentStatus::NeedsYou) ++fold.running;
    if (status != AgentStatus::NeedsYou) continue;
    if (fold.needing++ == 0) fold.selection = Selection{key.first, key.second};
  }
  return fold;
}

std::string tray_title(uint64_t running, uint64_t needing) {
  if (needing == 0) return std::to_string(running);
  return std::to_string(running) + " · ● " + std::to_string(needing);
}

std::string tray_tooltip_text(bool german, uint64_t running, uint64_t needing) {
  std::string r = std::to_string(running);
  if (needing == 0) return app_text(german, "tray-tooltip", {{"running", r}});
  return app_text(german, "tray-tooltip-needing", {{"running", r}, {"count", std::to_string(needing)}});
}

std::vector<TrayItemSpec> tray_items(bool german) {
  return {{"open", app_text(german, "tray-open"), true, false},
          {"quit", app_text(german, "tray-quit"), true, false}};
}

// ---- reading the snapshot ---------------------------------------------------------------------

std::vector<TrayProject> tray_projects(const std::vector<ProjectSnapshot>& projects) {
  std::vector<TrayProject> out;
  for (const auto& p : projects) {
    TrayProject project{p.name, {}};
    for (const auto& a : p.agents) {
      TrayAgent agent{a.worktree, a.role, a.role_key, a.status, a.headline, std::nullopt};
      if (a.member) agent.member_state = std::string(state_word(a.member->state));
      project.agents.push_back(std::move(agent));
    }
    out.push_back(std::move(project));
  }
  return out;
}

// ---- the poll ----------------------------------------------------------------------------------

TrayPoll::TrayPoll(Parts parts) : parts_(std::move(parts)) {}

void TrayPoll::pass(bool german) {
  // Without a source the first pass reports it and ends the poll, so the message is not printed
  // again.
  if (ended_) return;
  if (!parts_.source) {
    sys::err_line("quillmere: " + std::string(no_projects_dir_text()));
    parts_.shell.set_tray_tooltip(app_text(german, "no-home-folder"));
    no_home_ = true;
    ended_ = true;
    return;
  }
  // Passes 0, 15, 30 and so on are full. The tick also advances when the read fails, so a failed
  // full read is not repeated until 15 passes later.
  refresh(tick_ % 15 == 0, german);
  ++tick_;
}

void TrayPoll::refresh(bool full, bool german) {
  auto projects = parts_.source->projects(full, german);
  // A failed read leaves the memory, the title and the selection as they were.
  if (!projects) return;
  TrayFold fold = fold_tray(memory_, *projects, full);
  parts_.shell.set_tray_title(tray_title(fold.running, fold.needing));
  parts_.shell.set_tray_tooltip(tray_tooltip_text(german, fold.running, fold.needing));
  // Replaced even when no member is in need, so an earlier choice does not linger.
  parts_.selection->replace(fold.selection);
  if (fold.notices.empty()) return;
  // Read afresh: the person may have switched notifications off a moment ago.
  if (!load_settings_or_default(parts_.data_dir()).notifications_enabled) return;
  for (const auto& notice : fold.notices) {
    const TrayAgent& agent = notice.agent;
    std::string role = agent.role_key ? role_label(german, *agent.role_key) : agent.role;
    std::string title = app_text(german, "tray-needs-you", {{"role", role}});
    std::string body = agent.headline ? notice.project + " — " + *agent.headline : notice.project;
    parts_.shell.notify(title, body);
    emit_select_agent(parts_.shell, notice.project, agent.worktree);
  }
}

void on_tray_click(Shell& shell, const TrayState& state) { reveal_main_window(shell, state.copy()); }

// Unlike a click on the icon, "open" passes no selection. Other ids do nothing.
void on_tray_menu_event(Shell& shell, std::string_view id, const std::function<void()>& quit) {
  if (id == "open") reveal_main_window(shell, std::nullopt);
  if (id == "quit") quit();
}

}  // namespace qmr::app
