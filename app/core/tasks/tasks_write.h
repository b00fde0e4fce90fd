#pragma once
// The person's writes to a project's task board: writing a task down (and releasing it at
// once), releasing one, and answering, holding or resuming one. Each is a fixed sequence
// of task verbs, each waited for; nothing done is undone when a later verb fails, and the
// reply says what stands. A finished write is shared with `task sync`.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "core/record.h"

namespace qmr::app {

// How a write ended: one text (details between the marks) and what went through.
// The answer of every command that writes to the board (the page's TaskWriteReply).
struct TaskWriteReply {
  bool success = false;
  bool written = false;
  std::string message;
  std::optional<std::string> details;
  static constexpr std::string_view kName = "TaskWriteReply";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("success", Need::Required, s.success);
    f("written", Need::Required, s.written);
    f("message", Need::Required, s.message);
    f("details", Need::Nullable, s.details);
  }
};

struct TaskWriteOutcome {
  std::string text;
  bool success = false;
  bool written = false;
};

// The last step of every write: shares it, and the message says when that failed.
TaskWriteOutcome sync_tasks(const TaskContext& context, std::string_view message, bool german);

// The `next` argument of an answer: "continue", "hold" or "resume", as the name or as an
// object holding only that name.
ArgResult<std::string> read_next(const Args& args, std::string_view key);

// {"success":…,"written":…,"message":…,"details":…}
std::string task_write_reply(const TaskWriteOutcome& outcome);

// The state word for "it is {} now" sentences: lower-cased in English only.
std::string state_word_in_sentence(bool german, const WireTask& task);

Answer new_task(Call& ctx, const Args& args);
Answer release_task(Call& ctx, const Args& args);
Answer answer_task(Call& ctx, const Args& args);

}  // namespace qmr::app
