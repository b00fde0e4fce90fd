#pragma once
// A project's task board as the web UI shows it: the tasks in five fixed groups with
// the words of the UI language, who holds each, the waiting count, the board's concerns
// and whether the supervisor looks after the project.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

// The answer of `get_tasks` (the page's TaskBoardView).
struct BoardItem {
  std::string id;
  std::string reference;
  std::string title;
  std::string word;
  std::optional<std::string> who;
  bool blocked = false;
  static constexpr std::string_view kName = "BoardItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("id", Need::Required, s.id);
    f("reference", Need::Required, s.reference);
    f("title", Need::Required, s.title);
    f("word", Need::Required, s.word);
    f("who", Need::Nullable, s.who);
    f("blocked", Need::Required, s.blocked);
  }
};

struct BoardGroup {
  std::string key;
  std::string title;
  std::vector<BoardItem> tasks;
  uint64_t hidden = 0;
  static constexpr std::string_view kName = "BoardGroup";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("key", Need::Required, s.key);
    f("title", Need::Required, s.title);
    f("tasks", Need::Required, s.tasks);
    f("hidden", Need::Required, s.hidden);
  }
};

struct TaskBoard {
  std::string repo;
  std::vector<BoardGroup> groups;
  uint64_t waiting = 0;
  std::vector<std::string> concerns;
  bool supervised = false;
  static constexpr std::string_view kName = "TaskBoard";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("repo", Need::Required, s.repo);
    f("groups", Need::Required, s.groups);
    f("waiting", Need::Required, s.waiting);
    f("concerns", Need::Required, s.concerns);
    f("supervised", Need::Required, s.supervised);
  }
};

// The board of the project as one compact JSON object, or why there is none.
Result<std::string, std::string> task_board(bool german, const Runner& runner, const AppEnvironment& env, std::string_view repo);

// The command: `repo` the project's name.
Answer get_tasks(Call& ctx, const Args& args);

// The board made from a read list (the rest of `task_board`), worded in German when `german`.
std::string task_board_json(bool german, std::string_view repo, const WireList& list,
                            const std::vector<std::string>& person_ids, bool supervised);

// Whether the task's marks hold "released", exactly.
bool is_released(const WireTask& task);

// The short word for a task's state; `released` matters only for "not-started".
std::string task_state_word(bool german, std::string_view state, bool released);

// Who holds a task: a member by its role, the person asking as "you", anyone else by id.
std::string who_word(bool german, const WireActor& actor, const std::vector<std::string>& person_ids);

// A concern, with the task it is about in front.
std::string concern_text(const WireConcern& concern);

// Whether the first "supervise:" line of the project's AGENTS.md says "yes".
bool supervised(const std::string& folder);

}  // namespace qmr::app
