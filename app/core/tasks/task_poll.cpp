/*
 * Finds the tasks that newly wait for the person by comparing each project's list with the ids
 * remembered from its last successful read. A pass prunes projects that left the list, reads each
 * board and updates the memory, publishes the counts, and only then announces. The memory changes
 * before the settings are looked at, so a task found while notifications are off is not announced
 * later. The function from task_poll_pass owns the poll and so keeps that memory between calls;
 * nothing locks it, so passes must not overlap.
 */
#include "app/core/tasks/task_poll.h"

#include <algorithm>

#include "app/core/texts/i18n.h"
#include "app/core/desktop/settings.h"
#include "app/core/desktop/shell.h"
#include "app/core/projects/snapshot.h"
#include "app/core/projects/snapshot_share.h"
#include "app/core/tasks/task_counts.h"
#include "core/json.h"
#include "core/record.h"

namespace qmr::app {

namespace {

// The payload that asks the page to open one task.
struct SelectTask {
  std::string project;
  std::string id;
  static constexpr std::string_view kName = "SelectTask";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("project", record::Need::Required, s.project);
    f("id", record::Need::Required, s.id);
  }
};

}  // namespace

std::vector<TaskAnnouncement> unseen_ids(const std::vector<std::pair<std::string, std::string>>& waiting,
                                         const std::set<std::string>& seen, const std::string& project) {
  std::vector<TaskAnnouncement> out;
  for (const auto& [id, title] : waiting)
    if (!seen.count(id)) out.push_back({project, id, title});
  return out;
}

// A failed project lookup returns before anything is pruned: were it taken for an empty list, each
// project would be forgotten and its next read would count as a first one, announcing nothing.
void TaskPoll::pass(bool german) {
  auto projects = parts_.projects(german);
  if (!projects) return;
  for (auto it = seen_waiting_.begin(); it != seen_waiting_.end();) {
    if (std::find(projects->begin(), projects->end(), it->first) == projects->end())
      it = seen_waiting_.erase(it);
    else
      ++it;
  }

  std::vector<TaskAnnouncement> announcements;
  for (const std::string& name : *projects) {
    auto list = parts_.read_list(name);
    if (!list) continue;  // keeps its last count and ids until a read succeeds
    std::vector<std::pair<std::string, std::string>> waiting;
    for (const WireTask& task : list->tasks)
      if (task.state == "waiting-for-person") waiting.emplace_back(task.id, task.title);
    // Looked up before the new ids are stored below. A missing entry and an empty set differ: a
    // project read once with nothing waiting has an empty set, so its next waiting task is
    // announced.
    auto seen = seen_waiting_.find(name);
    // The first read of a project counts what already waits without announcing it.
    if (seen != seen_waiting_.end()) {
      auto fresh = unseen_ids(waiting, seen->second, name);
      announcements.insert(announcements.end(), fresh.begin(), fresh.end());
    }
    // The new ids replace the old ones instead of joining them, so a task that stops waiting and
    // later waits again is announced again.
    std::set<std::string> ids;
    for (const auto& pair : waiting) ids.insert(pair.first);
    seen_waiting_[name] = std::move(ids);
  }

  CountsByProject counts;
  // Counted from the memory, not from this pass's reads: a project whose read just failed keeps
  // its old number, and one never read is absent rather than 0.
  for (const auto& [name, ids] : seen_waiting_) counts[name] = ids.size();
  // Built before the counts are moved away on the next line.
  const std::string payload = task_counts_json(counts);
  parts_.counts.replace(std::move(counts));
  parts_.emit("quillmere://task-counts", payload);

  if (announcements.empty()) return;
  // Read afresh: the person may have switched notifications off in another window.
  if (auto path = settings_path(parts_.data_dir())) {
    SettingsRead read = read_settings(*path);
    // Only a file that was read and says no stops the announcements; without a path or a readable
    // file they go out.
    if (read.kind == SettingsRead::Kind::Read && !read.settings.notifications_enabled) return;
  }
  // Each notification comes before its select-task event, which carries the project and id the
  // page needs to open that task.
  for (const TaskAnnouncement& a : announcements) {
    parts_.notify(app_text(german, "task-notice-waiting", {{"project", a.project}}), a.title);
    parts_.emit("quillmere://select-task", record::write(SelectTask{a.project, a.id}));
  }
}

namespace {

// The valid names of the projects with members, as the snapshot (without GitHub) lists
// them; projects without members are not polled.
Result<std::vector<std::string>, std::string> polled_projects(bool german, SnapshotShare& snapshots,
                                                              const std::string& dir) {
  auto snapshot = snapshots.get(german, dir, false);
  if (!snapshot) return err(std::move(snapshot.error()));
  std::vector<std::string> names;
  for (const ProjectSnapshot& project : snapshot->projects)
    if (project.name_valid) names.push_back(project.name);
  return names;
}

}  // namespace

std::function<void()> task_poll_pass(const AppParts& app) {
  const std::optional<std::string> dir = app.env.projects_dir();
  if (!dir) {
    return [] {};
  }
  // Shared because std::function copies what it holds: each copy of the returned function then
  // works on the same poll and the same memory. The poll refers to the counts without owning them,
  // so they must outlive it.
  auto poll = std::make_shared<TaskPoll>(TaskPoll::Parts{
      *app.states.task_counts,
      [app](const std::string& event, const std::string& payload) { app.shell.emit(event, std::nullopt, payload); },
      [app](const std::string& title, const std::string& body) { app.shell.notify(title, body); },
      [app, dir = *dir](bool german) { return polled_projects(german, *app.states.snapshots, dir); },
      [app](const std::string& project) -> Result<WireList, std::string> {
        // A failed read is never shown, so its words need no language.
        auto context = task_context(false, app.runner, app.env, project);
        if (!context) return err(std::move(context).error());
        return read_task_list(*context);
      },
      [app] { return app.shell.data_dir(); }});
  // The language is asked for at each call, so a change takes effect with the next pass.
  return [poll, settings = app.states.settings] { poll->pass(settings->german()); };
}

}  // namespace qmr::app
