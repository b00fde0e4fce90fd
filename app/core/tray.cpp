/*
 * Works out what the tray shows about projects and their agents: title, tooltip, selection and
 * notifications. On each pass TrayPoll asks its source for the projects, fold_tray compares them
 * with the memory of earlier passes, and refresh hands the result to the shell. Because of that
 * memory a need is announced when it begins, not again on each pass while it lasts.
 * read_tray_projects builds the list that fold_tray takes from a JSON snapshot.
 */
#include "app/core/tray.h"

#include <algorithm>
#include <cstdio>

#include "app/core/lang.h"
#include "app/core/names.h"
#include "app/core/settings.h"
#include "core/json.h"
#include "core/project_links.h"

namespace qmr::app {

namespace {

bool reported(const TrayAgent& agent) {
  // The member watch notifies for these states itself.
  return agent.member_state &&
         (*agent.member_state == "waiting" || *agent.member_state == "asking" || *agent.member_state == "stuck");
}

}  // namespace

// Updates the memory and derives counts, selection and notices from it. Example: a full refresh
// finds an agent in NeedsYou and remembers its key; the next light one sees it Working, so the
// status is raised back to NeedsYou, and as it was needing before, no second notice follows.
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
        // For a reported agent the remembered need is neither set nor cleared, since its state
        // belongs to the member watch.
        if (!quiet) {
          if (status == AgentStatus::NeedsYou)
            memory.full_needs_you.insert(key);
          else
            memory.full_needs_you.erase(key);
        }
      } else if (status != AgentStatus::Working) {
        // Any light status other than Working ends the remembered need, so a later return to
        // Working is not raised again.
        if (!quiet) memory.full_needs_you.erase(key);
      } else if (memory.full_needs_you.count(key)) {
        // A need only the full refresh can see lasts while the member keeps working.
        status = AgentStatus::NeedsYou;
      }
      // The former status must be read before the next assignment overwrites it.
      auto before = memory.statuses.find(key);
      bool had = before != memory.statuses.end();
      bool was_needing = had && before->second == AgentStatus::NeedsYou;
      memory.statuses[key] = status;
      // A notice needs a change seen by this fold: none on the very first fold, none for an agent
      // that has just appeared, none while the need merely goes on.
      if (status == AgentStatus::NeedsYou && memory.primed && had && !was_needing && !quiet)
        fold.notices.push_back({project.name, agent});
    }
  }
  // Agents gone from the list are forgotten, so one that comes back counts as new and raises no
  // notice on its return.
  std::erase_if(memory.statuses, [&](const auto& entry) { return !seen.count(entry.first); });
  std::erase_if(memory.full_needs_you, [&](const TrayKey& key) { return !seen.count(key); });
  memory.primed = true;

  // The map is ordered by (project, worktree) as bytes: the first needing member wins.
  for (const auto& [key, status] : memory.statuses) {
    // A needing agent counts as running too: two Working and one NeedsYou give running 3 and
    // needing 1.
    if (status == AgentStatus::Working || status == AgentStatus::NeedsYou) ++fold.running;
    if (status != AgentStatus::NeedsYou) continue;
    if (fold.needing++ == 0) fold.selection = Selection{key.first, key.second};
  }
  return fold;
}

// The second number is a part of the first, not an addition to it: 3 running with 1 needing gives
// "3 · ● 1".
std::string tray_title(uint64_t running, uint64_t needing) {
  if (needing == 0) return std::to_string(running);
  return std::to_string(running) + " · ● " + std::to_string(needing);
}

std::string tray_tooltip_text(uint64_t running, uint64_t needing) {
  std::string r = std::to_string(running);
  if (!ui_german()) {
    if (needing == 0) return r + " running";
    return r + " running · " + std::to_string(needing) + " needs you";
  }
  if (needing == 0) return r + " aktiv";
  if (needing == 1) return r + " aktiv · 1 braucht dich";
  return r + " aktiv · " + std::to_string(needing) + " brauchen dich";
}

std::string no_home_folder_text() {
  return std::string(
      pick({"quillmere cannot find a home folder for this user, so it has nowhere to keep your projects — start it "
            "from your normal user account",
            "quillmere findet für diesen Benutzer keinen Benutzerordner und hat deshalb keinen Platz für deine "
            "Projekte – starte es mit deinem normalen Benutzerkonto."}));
}

// The ids are the ones on_tray_menu_event compares, so both places must change together.
std::vector<TrayItemSpec> tray_items() {
  return {{"open", std::string(pick({"Open quillmere", "quillmere öffnen"})), true, false},
          {"quit", std::string(pick({"Quit", "Beenden"})), true, false}};
}

// ---- reading the snapshot ---------------------------------------------------------------------

namespace {

// A missing key and a value that is not a string both come back as nullopt.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v && v->is_string()) return v->str;
  return std::nullopt;
}

AgentStatus status_of(const json::Value* v) {
  if (!v || !v->is_string()) return AgentStatus::Unknown;
  if (v->str == "working") return AgentStatus::Working;
  if (v->str == "needs_you") return AgentStatus::NeedsYou;
  if (v->str == "inactive") return AgentStatus::Inactive;
  return AgentStatus::Unknown;
}

}  // namespace

// Name and worktree form the key in fold_tray, so a missing one fails the whole read instead of
// giving a partial list. A project without an agents array stays in the list with no agents, and
// the remaining fields may be absent.
Result<std::vector<TrayProject>, std::string> read_tray_projects(std::string_view snapshot_json) {
  auto parsed = json::parse(snapshot_json);
  if (!parsed) return err(parsed.error().text());
  const json::Value* projects = parsed->is_object() ? parsed->find("projects") : nullptr;
  if (!projects || !projects->is_array()) return err(std::string("the snapshot has no list of projects"));
  std::vector<TrayProject> out;
  for (const auto& p : projects->items) {
    const json::Value* name = p.is_object() ? p.find("name") : nullptr;
    if (!name || !name->is_string()) return err(std::string("a project of the snapshot has no name"));
    TrayProject project{name->str, {}};
    const json::Value* agents = p.find("agents");
    if (agents && agents->is_array()) {
      for (const auto& a : agents->items) {
        const json::Value* worktree = a.is_object() ? a.find("worktree") : nullptr;
        if (!worktree || !worktree->is_string()) return err(std::string("a member of the snapshot has no worktree"));
        TrayAgent agent;
        agent.worktree = worktree->str;
        agent.role = optional_text(a, "role").value_or("");
        agent.role_key = optional_text(a, "role_key");
        agent.status = status_of(a.find("status"));
        agent.headline = optional_text(a, "headline");
        const json::Value* member = a.find("member");
        if (member && member->is_object()) agent.member_state = optional_text(*member, "state");
        project.agents.push_back(std::move(agent));
      }
    }
    out.push_back(std::move(project));
  }
  return out;
}

// ---- the poll ----------------------------------------------------------------------------------

TrayPoll::TrayPoll(Parts parts) : parts_(std::move(parts)) {}

// Without a source the message is written once: ended_ makes later passes return at once, and
// refresh, which dereferences the source, is not reached.
void TrayPoll::pass() {
  if (ended_) return;
  if (!parts_.source) {
    std::string line = "quillmere: " + std::string(no_projects_dir_text()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    parts_.shell.set_tray_tooltip(no_home_folder_text());
    no_home_ = true;
    ended_ = true;
    return;
  }
  // The refresh is full when tick_ is a multiple of 15, such as 0, 15 or 30, and light in between.
  // The tick advances even if the source gave nothing, so a failed full refresh is not repeated on
  // the next pass.
  refresh(tick_ % 15 == 0);
  ++tick_;
}

void TrayPoll::refresh(bool full) {
  auto projects = parts_.source->projects(full);
  // When the source has no answer, the tray and the memory stay as the last good pass left them.
  if (!projects) return;
  TrayFold fold = fold_tray(memory_, *projects, full);
  parts_.shell.set_tray_title(tray_title(fold.running, fold.needing));
  parts_.shell.set_tray_tooltip(tray_tooltip_text(fold.running, fold.needing));
  // Replaced on each successful pass, even by an empty selection, so that an ended need does not
  // stay selected.
  parts_.selection->replace(fold.selection);
  if (fold.notices.empty()) return;
  // Read afresh: the person may have switched notifications off a moment ago.
  if (!load_settings_or_default(parts_.data_dir()).notifications_enabled) return;
  for (const auto& notice : fold.notices) {
    const TrayAgent& agent = notice.agent;
    // The key's label wins over the role text sent with the agent.
    std::string role = agent.role_key ? role_label(*agent.role_key) : agent.role;
    std::string title = (ui_german() ? role + " braucht dich" : role + " needs you");
    std::string body = agent.headline ? notice.project + " — " + *agent.headline : notice.project;
    parts_.shell.notify(title, body);
    emit_select_agent(parts_.shell, notice.project, agent.worktree);
  }
}

void on_tray_click(Shell& shell, const TrayState& state) { reveal_main_window(shell, state.copy()); }

// Opening from the menu passes no selection, unlike a click on the tray; ids other than these two
// do nothing.
void on_tray_menu_event(Shell& shell, std::string_view id, const std::function<void()>& quit) {
  if (id == "open") reveal_main_window(shell, std::nullopt);
  if (id == "quit") quit();
}

}  // namespace qmr::app
