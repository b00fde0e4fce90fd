#pragma once
// One task of a project's board opened for the web UI: its fields, state, holder, the
// tasks it waits for, notes, newest change, the board's concerns and, while it waits for
// the person, the question.
// Nothing is kept between calls; every call asks the tool again.
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "app/core/tasks/tasks_choices.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

// A task the opened one waits for; `title` none when the board did not name it.
struct BlockerView {
  std::string id;
  std::string reference;
  std::optional<std::string> title;
  static constexpr std::string_view kName = "BlockerView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("id", Need::Required, s.id);
    f("reference", Need::Required, s.reference);
    f("title", Need::Nullable, s.title);
  }
};

// The answer of `get_task` (the page's TaskDetailView).
struct TaskDetail {
  std::string id;
  std::string reference;
  std::string title;
  std::string description;
  std::string state;
  std::string word;
  std::vector<BlockerView> blocked_by;
  std::optional<std::string> who;
  bool yours = false;
  bool released = false;
  bool waiting = false;
  std::vector<NoteView> notes;
  std::optional<QuestionView> question;  // only while it waits for the person
  std::vector<std::string> concerns;
  std::optional<std::string> change;  // the newest change's commit
  static constexpr std::string_view kName = "TaskDetail";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("id", Need::Required, s.id);
    f("reference", Need::Required, s.reference);
    f("title", Need::Required, s.title);
    f("description", Need::Required, s.description);
    f("state", Need::Required, s.state);
    f("word", Need::Required, s.word);
    f("blocked_by", Need::Required, s.blocked_by);
    f("who", Need::Nullable, s.who);
    f("yours", Need::Required, s.yours);
    f("released", Need::Required, s.released);
    f("waiting", Need::Required, s.waiting);
    f("notes", Need::Required, s.notes);
    f("question", Need::Nullable, s.question);
    f("concerns", Need::Required, s.concerns);
    f("change", Need::Nullable, s.change);
  }
};

// The task as `task show` answers it (the id checked first), or one failure text.
Result<WireShow, std::string> read_task_show(const TaskContext& context, std::string_view id);

// The detail object, compact JSON, worded in German when `german`. The tasks it waits
// for are named with their titles from `board` (the board's tasks, as far as known).
std::string build_task_detail(bool german, const WireShow& show, const std::vector<std::string>& person_ids,
                              const std::vector<WireTask>& board = {});

// The command: `repo` and `id`.
Answer get_task(Call& ctx, const Args& args);

}  // namespace qmr::app
