#pragma once
// The app's way to a project's task board: every question and change runs qmr's `task`
// verbs as a child in the project's folder under the person's actor name, and its answer
// is read by strict readers. Nothing of a board is kept between commands; only the id
// `task who` answered is remembered per project and person.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "app/core/dispatch/environment.h"
#include "core/record.h"
#include "core/result.h"
#include "core/task/wire.h"
#include "core/sys/runner.h"

namespace qmr::app {

struct TaskContext {
  const Runner& runner;  // every run of the tool
  std::string tool;    // the qmr to run
  std::string folder;  // the project's link in the projects folder, not resolved
  std::optional<std::string> actor;
  std::chrono::nanoseconds read_limit = std::chrono::seconds(20);
  std::chrono::nanoseconds write_limit = std::chrono::seconds(60);
  bool german = false;  // the language the failures of its runs are worded in
};

// The context of a project by its name, its failures worded in German when `german`; or why
// there is none, worded so too.
Result<TaskContext, std::string> task_context(bool german, const Runner& runner, const AppEnvironment& env,
                                              std::string_view name);

// The person's actor name: QMR_ACTOR, USER, or USERNAME with its words joined by "-".
std::optional<std::string> person_actor(const AppEnvironment& env);

// A verb's JSON answer with the text it was read from (for the positions of faults).
struct TaskAnswer {
  std::string text;
  json::Value value;
};

// Runs `qmr task <verb> --json <args…>`. `list`, `show`, `diff` and `who` read (20 s);
// every other verb writes (60 s, and a run out of time may have written). A failure is
// one text in the context's language; the tool's own reason, when there is one, follows the
// app's sentence between U+0001 and U+0002 for `clean_task_text` to take apart.
Result<TaskAnswer, std::string> run_task_verb(const TaskContext& context, std::string_view verb,
                                              const qmr::Args& args);

// A failed verb: its text (as `run_task_verb` gives it) and, when the tool refused with a
// code, that code, so that a caller can tell one refusal from another without reading words.
struct TaskFailure {
  std::string text;
  std::optional<std::string> code;
};
Result<TaskAnswer, TaskFailure> run_task_verb_coded(const TaskContext& context, std::string_view verb,
                                                    const qmr::Args& args);

// Nothing when the id is 1–64 ASCII letters, digits, '-', '.' or '_' not starting with
// '-'; else the sentence (in German when `german`) that it is no task id.
std::optional<std::string> check_task_id(bool german, std::string_view id);

// A failure text split into the sentence for the person and the tool's reasons (only
// their lines within the app's reach).
struct CleanText {
  std::string message;
  std::optional<std::string> details;
};
CleanText clean_task_text(std::string_view text);

// The id `task who` answered, per tool, folder and actor.
std::optional<std::string> who_cache_lookup(const TaskContext& context);
void who_cache_store(const TaskContext& context, std::string id);
void who_cache_forget(const TaskContext& context);

// The tool's task answers are read with the records it writes them with (core/task/wire.h):
// from an object by key (unknown keys skipped, a known key twice a fault); a fault is the
// JSON reader's text with its place in the answer.
template <class R>
Result<R, json::Error> read_wire(std::string_view text, const json::Value& v) {
  R out{};
  if (auto r = record::read_value(record::Source{text, record::Mode::Text}, v, out); !r) return err(std::move(r.error()));
  return out;
}
// The task of a `new` answer.
Result<WireTask, json::Error> read_wire_new(std::string_view text, const json::Value& v);
// The actor of a `who` answer.
Result<WireActor, json::Error> read_wire_who(std::string_view text, const json::Value& v);

// "could not read the tasks' answer ({verb}): {fault}", in German when `german`.
std::string answer_unreadable_text(bool german, std::string_view verb, const json::Error& fault);

// Every task and concern of the project's board, in the answer's order.
Result<WireList, std::string> read_task_list(const TaskContext& context);

// The ids the person is known by: the `who` answer's actor id, then the context's actor.
Result<std::vector<std::string>, std::string> task_who(const TaskContext& context);

}  // namespace qmr::app
