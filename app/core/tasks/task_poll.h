#pragma once
// The task poll: every 30 seconds it reads the task list of every project that has
// members, counts the tasks waiting for the person, sends the counts to the pages, and
// announces each task that has newly begun to wait. Of the boards it keeps only the ids
// that waited at each project's last successful read; failures are silent.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "core/result.h"

namespace qmr::app {

class TaskCounts;

struct TaskAnnouncement {
  std::string project;
  std::string id;
  std::string title;
};

// The (id, title) pairs whose id the project's last read did not see waiting, in order.
std::vector<TaskAnnouncement> unseen_ids(const std::vector<std::pair<std::string, std::string>>& waiting,
                                         const std::set<std::string>& seen, const std::string& project);

class TaskPoll {
 public:
  struct Parts {
    TaskCounts& counts;
    // An event to every window, and a system notification (title, body).
    std::function<void(const std::string& event, const std::string& payload)> emit;
    std::function<void(const std::string& title, const std::string& body)> notify;
    // The names of the projects to poll, in order: those with members whose names are
    // valid; an error when the projects cannot be looked at. A new snapshot is worded in
    // German when asked with true.
    std::function<Result<std::vector<std::string>, std::string>(bool german)> projects;
    // One project's task list.
    std::function<Result<WireList, std::string>(const std::string& project)> read_list;
    // The app's data folder, for settings.json read afresh.
    std::function<std::string()> data_dir;
  };
  explicit TaskPoll(Parts parts) : parts_(std::move(parts)) {}

  // One pass of the loop, without its sleep; its notices in German when `german`.
  void pass(bool german);

 private:
  Parts parts_;
  std::map<std::string, std::set<std::string>> seen_waiting_;
};

// The pass of the app's "tasks" poll; without a projects folder at the
// start it never reads anything.
std::function<void()> task_poll_pass(const AppParts& app);

}  // namespace qmr::app
