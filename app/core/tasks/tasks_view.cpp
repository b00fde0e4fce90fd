/*
 * Turns a project's task list into the JSON board and answers the command that asks for it.
 * task_board opens the project's context, reads the list, asks who the person is and stops at the
 * first of these that fails. task_board_json then sorts the tasks into groups, cuts the done group
 * and words each task that is left. The groups hold pointers into the list, so the list must stay
 * alive and unchanged until the board's items are built.
 */
#include "app/core/tasks/tasks_view.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::size_t kDoneShown = 20;

struct Group {
  std::string_view key;
  std::string_view title;  // its title's code in the catalogue
};

// In the board's order; a state no other group names is in progress.
constexpr Group kGroups[] = {
    {"waiting", "task-group-waiting-for-you"},
    {"in_progress", "task-group-in-progress"},
    {"not_started", "task-group-not-started"},
    {"on_hold", "task-group-on-hold"},
    {"done", "task-group-done"},
};
// Indexes into kGroups and into the lists grouped by it; they must follow the table's rows, or
// tasks appear under another group's title.
constexpr std::size_t kWaiting = 0, kInProgress = 1, kNotStarted = 2, kOnHold = 3, kDone = 4;

// The match is exact. "being-checked", "ready-to-publish" and an unknown state such as "odd-state"
// all reach the last line, so every task has a group.
std::size_t group_of(std::string_view state) {
  if (state == "waiting-for-person") return kWaiting;
  if (state == "not-started") return kNotStarted;
  if (state == "paused") return kOnHold;
  if (state == "done") return kDone;
  return kInProgress;
}

BoardItem board_item(bool german, const WireTask& task, const std::vector<std::string>& ids) {
  // One entry in blocked_by is enough to count as blocked; the state of the blocking task is not
  // looked at.
  BoardItem item{task.id, task.reference, task.title, task_state_word(german, task.state, is_released(task)),
                 std::nullopt, !task.blocked_by.empty()};
  if (task.assignee) item.who = who_word(german, *task.assignee, ids);
  return item;
}

}  // namespace

bool is_released(const WireTask& task) {
  return std::find(task.marks.begin(), task.marks.end(), "released") != task.marks.end();
}

std::string task_state_word(bool german, std::string_view state, bool released) {
  if (state == "waiting-for-person") return app_text(german, "task-waiting-for-you");
  if (state == "in-progress") return app_text(german, "task-being-built");
  if (state == "not-started") {
    return app_text(german, released ? "task-ready-to-start" : "task-not-yet-for-the-team");
  }
  if (state == "paused") return app_text(german, "task-on-hold");
  if (state == "being-checked") return app_text(german, "task-being-checked");
  if (state == "ready-to-publish")
    return app_text(german, "task-ready-to-publish");
  if (state == "done") return app_text(german, "task-done");
  // A state without a word of its own is shown as it came, in either language.
  return std::string(state);
}

std::string who_word(bool german, const WireActor& actor, const std::vector<std::string>& person_ids) {
  // The kind is tested before the id: a member whose id is also one of the person's ids is still
  // shown by its role.
  if (actor.kind == "member") {
    if (actor.role) return *actor.role;
    return app_text(german, "task-an-agent");
  }
  if (std::find(person_ids.begin(), person_ids.end(), actor.id) != person_ids.end())
    return app_text(german, "task-you");
  return actor.id;
}

std::string concern_text(const WireConcern& concern) {
  if (!concern.about) return concern.message;
  return *concern.about + ": " + concern.message;
}

bool supervised(const std::string& folder) {
  auto read = sys::read_bounded(folder + "/AGENTS.md", sys::kTextFileLimit, folder);
  // A failed read counts as not supervised, not as an error of the board.
  if (!read) return false;
  const std::string& bytes = *read;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a newline ends at the size; start then becomes size + 1 and the loop
    // stops.
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::string_view kKey = "supervise:";
    if (!line.starts_with(kKey)) continue;
    const std::string value = text::lossy_utf8(line);
    // rest looks into value, which must outlive it. The loop strips a repeated key too:
    // "supervise:supervise: yes" leaves " yes".
    std::string_view rest = value;
    while (rest.starts_with(kKey)) rest.remove_prefix(kKey.size());
    // Without a '#' the whole rest is kept; " yes # nightly" is cut to " yes " and trimmed to
    // "yes".
    rest = rest.substr(0, rest.find('#'));
    return text::trim(rest) == "yes";
  }
  return false;
}

std::string task_board_json(bool german, std::string_view repo, const WireList& list,
                            const std::vector<std::string>& person_ids, bool is_supervised) {
  std::vector<const WireTask*> grouped[std::size(kGroups)];
  for (const WireTask& task : list.tasks) grouped[group_of(task.state)].push_back(&task);

  // The most recent done tasks only: the group would otherwise grow without end.
  auto& done = grouped[kDone];
  // Times are compared as text, newest first, so "2026-02-01T" comes before "2026-02-01"; equal
  // times keep the list's order.
  std::stable_sort(done.begin(), done.end(), [](const WireTask* a, const WireTask* b) {
    return a->created_at > b->created_at;
  });
  // 28 done tasks give 8 hidden and 20 shown. The comparison comes first because an unsigned
  // subtraction would wrap for fewer than 20.
  const std::size_t hidden = done.size() > kDoneShown ? done.size() - kDoneShown : 0;
  done.resize(done.size() - hidden);

  TaskBoard board{std::string(repo), {}, grouped[kWaiting].size(), {}, is_supervised};
  // Empty groups are written as well, so a group's position in the answer is fixed.
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    BoardGroup& group = board.groups.emplace_back(
        BoardGroup{std::string(kGroups[g].key), app_text(german, kGroups[g].title), {}, g == kDone ? hidden : 0});
    for (const WireTask* task : grouped[g]) group.tasks.push_back(board_item(german, *task, person_ids));
  }
  for (const WireConcern& concern : list.concerns) board.concerns.push_back(concern_text(concern));
  return record::write(board);
}

Result<std::string, std::string> task_board(bool german, const Runner& runner, const AppEnvironment& env,
                                            std::string_view repo) {
  auto context = task_context(german, runner, env, repo);
  if (!context) return err(std::move(context).error());
  auto list = read_task_list(*context);
  // Only the message is passed on; the details that clean_task_text splits off are dropped here.
  if (!list) return err(clean_task_text(list.error()).message);
  auto ids = task_who(*context);
  if (!ids) return err(clean_task_text(ids.error()).message);
  return task_board_json(german, repo, *list, *ids, supervised(context->folder));
}

Answer get_tasks(Call& ctx, const Args& args) {
  auto board = task_board(ctx.german, ctx.runner, ctx.env, args.get<std::string>("repo"));
  if (!board) return Answer::refuse(board.error());
  return Answer::value(std::move(*board));
}

}  // namespace qmr::app
