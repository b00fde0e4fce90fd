/*
 * Runs one poll over the members of all projects and turns what it finds into stored listings and
 * notices. StatusPoll::pass asks for the project names, has list_all_members gather the listings
 * on parallel threads, then updates the shared states under their lock and sends the notices after
 * releasing it. member_watch wires this to the app: its projects callback fills a map that its
 * list callback reads from those threads. The map needs no lock because filling ends before the
 * threads start and they are all waited for before the pass goes on, so passes of one poll must
 * not overlap.
 */
#include "app/core/members/status_poll.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <map>

#include "app/core/members/member_sight.h"
#include "app/core/desktop/settings.h"
#include "app/core/projects/snapshot.h"
#include "app/core/projects/snapshot_share.h"
#include "core/dirs.h"
#include "core/session/member_state.h"

namespace qmr::app {

std::vector<std::pair<std::string, MemberListing>> list_all_members(
    const std::vector<std::string>& names, const std::function<MemberListing(const std::string&)>& list) {
  auto failed = [](std::string why) {
    MemberListError e;
    e.kind = MemberListError::Kind::Message;
    e.text = std::move(why);
    return MemberListing(err(std::move(e)));
  };
  // Every listing is started before any is waited for, so a pass takes as long as the
  // slowest project, not the sum of all.
  std::vector<std::future<MemberListing>> running;
  std::vector<std::optional<std::string>> not_started(names.size());
  running.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    try {
      // launch::async forces a thread per project; the default policy could defer the work until
      // get() and run it one project at a time.
      running.push_back(std::async(std::launch::async, list, names[i]));
    } catch (const std::exception& e) {
      // An empty future keeps running in step with names: if the second of three cannot start, the
      // third's result is still at index 2. get() must not be called on it, hence not_started.
      running.emplace_back();
      not_started[i] = e.what();
    }
  }
  std::vector<std::pair<std::string, MemberListing>> results;
  results.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (not_started[i]) {
      results.emplace_back(names[i], failed(*not_started[i]));
      continue;
    }
    try {
      // get() rethrows here what the listing threw on its thread, so one project's exception
      // becomes its own failed entry and the rest still report.
      results.emplace_back(names[i], running[i].get());
    } catch (const std::exception& e) {
      results.emplace_back(names[i], failed(e.what()));
    }
  }
  return results;
}

void StatusPoll::pass(bool german) {
  auto names = parts_.projects(german);
  // Without names, the stored listings and memory_ stay as the last pass left them.
  if (!names) return;
  auto results = list_all_members(*names, parts_.list);

  std::vector<MemberAlert> alerts;
  {
    std::lock_guard<std::mutex> hold(parts_.states.lock);
    std::erase_if(parts_.states.projects, [&](const auto& entry) {
      return std::find(names->begin(), names->end(), entry.first) == names->end();
    });
    retain_projects(memory_, *names);
    for (const auto& [name, result] : results) {
      put_member_listing(parts_.states.projects, name, result);
      // A failed listing says nothing about who is stuck; the memory waits for a good one.
      if (!result) continue;
      auto told = fold_members(german, memory_, name, *result);
      alerts.insert(alerts.end(), std::make_move_iterator(told.begin()), std::make_move_iterator(told.end()));
    }
  }
  // alerts is local to the pass, so those found while notifications are off are dropped, not kept
  // for later.
  if (alerts.empty() || !parts_.notifications_enabled()) return;
  for (const MemberAlert& alert : alerts) {
    AlertText text = member_alert_text(german, alert);
    parts_.notify(text.title, text.body);
    parts_.emit("quillmere://select-member-later", select_member_json(alert));
  }
}

std::function<void()> member_watch(const AppParts& app) {
  const std::optional<std::string> dir = app.env.projects_dir();
  if (!dir) {
    return [] {};
  }
  // The pass's snapshot, read by its listings, which run after it on threads of their own.
  auto seen = std::make_shared<std::map<std::string, ProjectSnapshot>>();
  // The member states are held by reference and must outlive the returned function.
  auto poll = std::make_shared<StatusPoll>(StatusPoll::Parts{
      *app.states.members,
      [app, dir = *dir, seen](bool german) -> Result<std::vector<std::string>, std::string> {
        // The poll never asks GitHub.
        auto snapshot = app.states.snapshots->get(german, dir, false);
        if (!snapshot) return err(std::move(snapshot).error());
        std::vector<std::string> names;
        seen->clear();
        for (ProjectSnapshot& p : snapshot->projects)
          if (p.name_valid) {
            names.push_back(p.name);
            seen->emplace(p.name, std::move(p));
          }
        return names;
      },
      [app, dir = *dir, seen, tool = PollTool{app.runner, cli_path(app.env)}](const std::string& project) {
        // What the snapshot saw answers as the tool would where it is all the answer needs.
        if (auto p = seen->find(project); p != seen->end()) {
          SightSettings settings;
          settings.memory_folder = state_dir_from(app.env.reader()) + "/supervise";
          settings.silence_seconds = silence_seconds(app.env.var("QMR_SILENCE_SECONDS"));
          settings.now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
          if (auto members = members_in_sight(dir, p->second, app.states.snapshots->panes(), app.runner, settings))
            return MemberListing(std::move(*members));
        }
        return list_members(project, tool);
      },
      [app] {
        // A file that cannot be read leaves notifications on: missing one is worse.
        auto path = settings_path(app.shell.data_dir());
        if (!path) return true;
        SettingsRead read = read_settings(*path);
        return read.kind != SettingsRead::Kind::Read || read.settings.notifications_enabled;
      },
      [app](const std::string& title, const std::string& body) { app.shell.notify(title, body); },
      [app](const std::string& event, const std::string& payload) {
        app.shell.emit(event, std::nullopt, payload);
      }});
  // Sharing poll keeps its StuckMemory from one call to the next, and the language is asked for at
  // each call.
  return [poll, settings = app.states.settings] { poll->pass(settings->german()); };
}

}  // namespace qmr::app
