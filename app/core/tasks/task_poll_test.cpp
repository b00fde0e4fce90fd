#include "app/core/tasks/task_poll.h"

#include <gtest/gtest.h>

#include "app/core/desktop/settings.h"
#include "app/core/tasks/task_counts.h"
#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

// The poll over fake projects: each pass answers the boards set before it, a board of
// none failing to be read.
struct PollBench {
  testing::Isolated iso;
  TaskCounts counts;
  std::vector<std::string> projects;
  bool snapshot_fails = false;
  std::map<std::string, std::optional<std::vector<std::pair<std::string, std::string>>>> boards;  // id, state
  std::vector<std::string> seen;  // events and notifications, in order
  TaskPoll poll{TaskPoll::Parts{
      counts,
      [this](const std::string& event, const std::string& payload) { seen.push_back(event + " " + payload); },
      [this](const std::string& title, const std::string& body) { seen.push_back("notify " + title + " / " + body); },
      [this](bool) -> Result<std::vector<std::string>, std::string> {
        if (snapshot_fails) return err(std::string("no snapshot"));
        return projects;
      },
      [this](const std::string& project) -> Result<WireList, std::string> {
        const auto& board = boards[project];
        if (!board) return err(std::string("unreadable"));
        WireList list;
        for (const auto& [id, state] : *board) {
          WireTask& task = list.tasks.emplace_back();
          task.id = task.reference = id;
          task.title = "Title " + id;
          task.state = state;
        }
        return list;
      },
      [this] { return iso.path("data"); }}};

  std::vector<std::string> pass(bool german = false) {
    seen.clear();
    poll.pass(german);
    return seen;
  }
};

const std::string kCounts = "quillmere://task-counts ";
const std::string kW = "waiting-for-person";

TEST(TaskPoll, CountsAndAnnouncesWhatNewlyWaits) {
  PollBench b;
  b.projects = {"beta", "alpha", "Alpha"};
  b.boards["Alpha"] = std::vector<std::pair<std::string, std::string>>{};
  b.boards["alpha"] = {{{"1", kW}, {"2", kW}, {"3", "in-progress"}}};
  b.boards["beta"] = {{{"9", "done"}}};
  // Already waiting when the app starts: counted, not announced; names in byte order.
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + R"({"Alpha":0,"alpha":2,"beta":0})"}));
  EXPECT_EQ(task_counts_json(b.counts.copy()), R"({"Alpha":0,"alpha":2,"beta":0})");

  // Three begin to wait: each notification before its event, projects in the snapshot's
  // order and tasks in the list's; a state that differs in letter case is not waiting.
  b.boards["alpha"] = {{{"1", kW}, {"4", kW}, {"2", kW}, {"3", kW}, {"5", "Waiting-for-person"}}};
  b.boards["beta"] = {{{"9", kW}}};
  EXPECT_EQ(b.pass(), (std::vector<std::string>{
                          kCounts + R"({"Alpha":0,"alpha":4,"beta":1})",
                          "notify beta: waiting for you / Title 9",
                          R"(quillmere://select-task {"project":"beta","id":"9"})",
                          "notify alpha: waiting for you / Title 4",
                          R"(quillmere://select-task {"project":"alpha","id":"4"})",
                          "notify alpha: waiting for you / Title 3",
                          R"(quillmere://select-task {"project":"alpha","id":"3"})",
                      }));

  // Still waiting: nothing new. Stops waiting, waits again: announced again.
  EXPECT_EQ(b.pass().size(), 1u);
  b.boards["beta"] = {{{"9", "in-progress"}}};
  b.pass();
  b.boards["beta"] = {{{"9", kW}}};
  EXPECT_EQ(b.pass(true), (std::vector<std::string>{kCounts + R"({"Alpha":0,"alpha":4,"beta":1})",
                                                "notify beta: wartet auf dich / Title 9",
                                                R"(quillmere://select-task {"project":"beta","id":"9"})"}));
}

TEST(TaskPoll, FailuresChangeNothing) {
  PollBench b;
  b.projects = {"alpha", "beta"};
  b.boards["alpha"] = {{{"1", kW}}};
  b.boards["beta"] = std::nullopt;
  // A project whose every read failed has no count at all.
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + R"({"alpha":1})"}));

  // A failed read keeps the last count; what began to wait meanwhile is announced later.
  b.boards["alpha"] = std::nullopt;
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + R"({"alpha":1})"}));
  b.snapshot_fails = true;
  b.boards["alpha"] = {{{"1", kW}, {"2", kW}}};
  EXPECT_TRUE(b.pass().empty());
  EXPECT_EQ(task_counts_json(b.counts.copy()), R"({"alpha":1})");
  b.snapshot_fails = false;
  b.boards["alpha"] = std::nullopt;
  b.pass();
  b.boards["alpha"] = {{{"1", kW}, {"2", kW}}};
  EXPECT_EQ(b.pass().size(), 3u);

  // A project that leaves the list is forgotten; back again, it starts as a first read.
  b.projects = {"beta"};
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + "{}"}));
  b.projects = {"alpha"};
  b.boards["alpha"] = {{{"1", kW}, {"2", kW}, {"3", kW}}};
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + R"({"alpha":3})"}));
}

TEST(TaskPoll, NotificationsSwitchedOffStillRememberTheTasks) {
  PollBench b;
  b.projects = {"alpha"};
  b.boards["alpha"] = std::vector<std::pair<std::string, std::string>>{};
  b.pass();
  Settings off;
  off.notifications_enabled = false;
  testing::make_dirs(b.iso.path("data"));
  ASSERT_TRUE(save_settings(off, *settings_path(b.iso.path("data"))).ok());
  b.boards["alpha"] = {{{"1", kW}}};
  EXPECT_EQ(b.pass(), (std::vector<std::string>{kCounts + R"({"alpha":1})"}));

  // Switched on again, the task that began to wait meanwhile is not announced; a broken
  // settings file leaves notifications on.
  testing::write_file(*settings_path(b.iso.path("data")), "{ not json");
  EXPECT_EQ(b.pass().size(), 1u);
  b.boards["alpha"] = {{{"1", kW}, {"2", kW}}};
  EXPECT_EQ(b.pass().size(), 3u);
}

}  // namespace
}  // namespace qmr::app
