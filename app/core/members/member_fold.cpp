/*
 * Keeps the latest member listing of each project and derives two things from listings: alerts for
 * members that have newly become stuck, and the status and counts shown for each project's agents.
 * fold_members compares a new listing with what StuckMemory holds from the fold before, then
 * overwrites that memory. put_member_listing stores results by project name, and
 * attach_member_states later merges them into the snapshots while holding the members' lock.
 */
#include "app/core/members/member_fold.h"

#include <algorithm>

#include "app/core/desktop/reveal.h"
#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/members/role_keys.h"
#include "core/json.h"

namespace qmr::app {

// Forgets projects that are no longer listed. If one comes back, fold_members meets it as new and
// its first fold raises no alerts.
void retain_projects(StuckMemory& memory, const std::vector<std::string>& names) {
  auto listed = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  std::erase_if(memory.stuck, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(memory.at_limit, [&](const auto& entry) { return !listed(entry.first); });
}

void put_member_listing(std::map<std::string, ProjectListing>& projects, const std::string& name,
                        const MemberListing& result) {
  ProjectListing& listing = projects[name];
  if (!result) {
    // A failed listing sets the error but keeps the members of the last good one, so agents still
    // get their last known state beside the error text.
    listing.error = result.error();
    return;
  }
  listing.error.reset();
  listing.members.clear();
  // A name given twice: the later record is the one kept.
  for (const WireMember& m : *result) listing.members.insert_or_assign(m.name, m);
}

std::vector<MemberAlert> fold_members(bool german, StuckMemory& memory, const std::string& project,
                                      const std::vector<WireMember>& members) {
  std::vector<std::pair<const WireMember*, MemberView>> pairs;
  pairs.reserve(members.size());
  // The pairs point into `members`, which must stay unchanged until the alerts are built.
  for (const WireMember& m : members) pairs.emplace_back(&m, member_view(german, m));
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first->name < b.first->name; });

  std::set<std::string> now_stuck;
  bool now_at_limit = false;
  for (const auto& [m, view] : pairs) {
    if (view.state == MemberState::Stuck) now_stuck.insert(m->name);
    if (view.reason == MemberReason::Limit) now_at_limit = true;
  }

  std::vector<MemberAlert> alerts;
  // A project without an entry is only recorded, so members already stuck at first sight raise no
  // alert. Later only newcomers do: with {a} before and {a, b} now, b alone is told.
  if (auto known = memory.stuck.find(project); known != memory.stuck.end()) {
    // A reference into the memory, so the comparison has to finish before the entry is overwritten
    // below.
    const std::set<std::string>& was_stuck = known->second;
    auto told = memory.at_limit.find(project);
    bool limit_told = told != memory.at_limit.end() && told->second;
    for (const auto& [m, view] : pairs) {
      if (view.state != MemberState::Stuck || was_stuck.contains(m->name)) continue;
      // The usage limit holds the whole team: one word of it is enough while it lasts.
      if (view.reason == MemberReason::Limit) {
        // `limit_told` starts from the fold before. Two members newly stuck at the limit give one
        // alert, a third in the next fold gives none, and once a fold finds nobody at the limit
        // the next case is told again.
        if (limit_told) continue;
        limit_told = true;
      }
      alerts.push_back(MemberAlert{project, m->name, m->role, view});
    }
  }
  memory.stuck[project] = std::move(now_stuck);
  memory.at_limit[project] = now_at_limit;
  return alerts;
}

AlertText member_alert_text(bool german, const MemberAlert& alert) {
  AlertText text;
  if (alert.view.reason == MemberReason::Limit)
    text.title = app_text(german, "member-alert-limit", {{"project", alert.project}});
  else
    text.title = app_text(german, "member-alert-stuck", {{"project", alert.project}, {"role", role_label(german, alert.role)}});
  text.body = alert.view.sentence.value_or("");
  return text;
}

std::string select_member_json(const MemberAlert& alert) { return record::write(Selection{alert.project, alert.name}); }

std::string member_list_error_text(bool german, const MemberListError& error) {
  using Kind = MemberListError::Kind;
  switch (error.kind) {
    case Kind::Message: return error.text;
    case Kind::Refused: return refusal_text(german, error.text, error.params);
    case Kind::BadRepo: return check_project_name(german, error.text).value_or("");
    case Kind::Unreadable:
      return app_text(german, "member-team-unreadable", {{"why", error.text}});
    case Kind::NoState:
      return app_text(german, "member-team-no-state");
    case Kind::NotRun: return core_not_run_text(german, error.text);
    // Leaves the switch for the return below, which words the time limit that ran out.
    case Kind::TimedOut: break;
  }
  return no_answer_text(german, error.limit, false);
}

void attach_member_listings(bool german, const std::map<std::string, ProjectListing>& listings,
                            std::vector<ProjectSnapshot>& projects) {
  for (ProjectSnapshot& project : projects) {
    auto found = listings.find(project.name);
    const ProjectListing* listing = found == listings.end() ? nullptr : &found->second;
    // Cleared first, so an error from an earlier pass does not outlive a good listing.
    project.status_error.reset();
    if (listing && listing->error) project.status_error = member_list_error_text(german, *listing->error);

    // The view of each agent's member, side by side with the agents until they are counted.
    std::vector<std::optional<MemberView>> views(project.agents.size());
    if (listing && !listing->members.empty()) {
      for (std::size_t i = 0; i < project.agents.size(); ++i) {
        AgentSnapshot& agent = project.agents[i];
        // An agent is matched to its member by comparing the worktree with the member's name;
        // without a match it keeps its own status.
        auto member = listing->members.find(agent.worktree);
        if (member == listing->members.end()) continue;
        MemberView view = member_view(german, member->second);
        switch (view.state) {
          case MemberState::Working:
            // A working member does not hide that the agent already needs the person.
            if (agent.status != AgentStatus::NeedsYou) agent.status = AgentStatus::Working;
            break;
          case MemberState::Waiting:
          case MemberState::Asking:
          case MemberState::Stuck: agent.status = AgentStatus::NeedsYou; break;
          case MemberState::Idle: agent.status = AgentStatus::Inactive; break;
          case MemberState::Unknown: agent.status = AgentStatus::Unknown; break;
        }
        agent.member = view;
        views[i] = std::move(view);
      }
    }

    // Counted afresh from zero, so attaching twice does not add up.
    project.running = project.needs_you = project.stuck = 0;
    for (std::size_t i = 0; i < project.agents.size(); ++i) {
      const AgentSnapshot& agent = project.agents[i];
      const std::optional<MemberView>& view = views[i];
      const bool stuck = view && view->state == MemberState::Stuck;
      // With a member view, its window decides whether the agent is running; the agent's status is
      // used only without one.
      if (view ? view->window == true
               : agent.status == AgentStatus::Working || agent.status == AgentStatus::NeedsYou)
        ++project.running;
      // A stuck agent has status NeedsYou too but is counted only as stuck: one waiting and one
      // stuck agent give needs_you 1 and stuck 1.
      if (agent.status == AgentStatus::NeedsYou && !stuck) ++project.needs_you;
      if (stuck) ++project.stuck;
    }
    // Sorting waits until the counts are done, because `views` is matched to the agents by index.
    if (project.agents.size() >= 2) sort_agents(project.agents);
  }
  if (projects.size() >= 2) sort_projects(projects);
}

void attach_member_states(bool german, States& states, std::vector<ProjectSnapshot>& projects) {
  if (!states.members || projects.empty()) return;
  // Held for the whole merge, since the listings are read in place and not copied.
  std::lock_guard<std::mutex> hold(states.members->lock);
  attach_member_listings(german, states.members->projects, projects);
}

}  // namespace qmr::app
