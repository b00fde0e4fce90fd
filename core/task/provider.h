#pragma once
// Where a project's task board lives. Everything that reads or changes the board goes
// through this interface, whichever place keeps it: the project's own git refs or GitHub.
// A provider is owned by one command and used from one thread.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/task/model.h"

namespace qmr {

template <class T>
using TaskResult = Result<T, TaskError>;

class TaskProvider {
 public:
  virtual ~TaskProvider() = default;

  // Tasks in board order, each with its claim holder as assignee.
  virtual TaskResult<std::vector<Task>> list_tasks(const ListFilter& filter) = 0;
  virtual TaskResult<Task> show_task(const std::string& task) = 0;
  // The actor this session acts as.
  virtual TaskResult<Actor> who() = 0;
  virtual TaskResult<Task> create_task(const std::string& title, const std::string& description,
                                       const Actor& author) = 0;
  // `reason` is empty for none.
  virtual TaskResult<Unit> set_state(const std::string& task, TaskState state,
                                     const std::string& reason) = 0;
  virtual TaskResult<Unit> set_marking(const std::string& task, Marking marking, bool on) = 0;
  virtual TaskResult<Unit> set_blocked_by(const std::string& task, const std::string& blocker,
                                          bool on) = 0;
  virtual TaskResult<std::vector<Note>> notes(const std::string& task) = 0;
  virtual TaskResult<std::vector<Move>> moves(const std::string& task) = 0;
  virtual TaskResult<Unit> add_note(const std::string& task, const std::string& text,
                                    const Actor& author) = 0;
  virtual TaskResult<Unit> add_remark(const std::string& task, const std::string& commit,
                                      const std::string& text, const Actor& author) = 0;
  virtual TaskResult<ClaimOutcome> claim(const std::string& task, const Actor& claimer) = 0;
  virtual TaskResult<ClaimHolder> claim_holder(const std::string& task) = 0;
  virtual TaskResult<Unit> release(const std::string& task) = 0;
  virtual TaskResult<Unit> take_over(const std::string& task, const Actor& holder) = 0;
  virtual TaskResult<std::vector<Change>> changes(const std::string& task) = 0;
  // `asked` is the member asked to check it, if any.
  virtual TaskResult<Request> submit(const std::string& task, const Change& change,
                                     const Actor& author, const std::optional<Actor>& asked) = 0;
  virtual TaskResult<Unit> record(const std::string& task, const Change& change,
                                  const Actor& author) = 0;
  virtual TaskResult<Request> request(const std::string& request) = 0;
  // In the order they were offered.
  virtual TaskResult<std::vector<Request>> requests(const std::string& task) = 0;
  virtual TaskResult<Standing> standing(const std::string& request) = 0;
  // `text` holds the findings of "approved" or the reasons of "changes".
  virtual TaskResult<Unit> verdict(const std::string& request, Verdict verdict,
                                   const std::string& text, const Actor& author) = 0;
  virtual TaskResult<Fetched> fetch_change(const std::string& request) = 0;
  virtual TaskResult<Trunk> trunk() = 0;
  virtual TaskResult<Unit> integrate(const std::string& task) = 0;
  virtual TaskResult<SyncOutcome> sync() = 0;
  virtual TaskResult<std::vector<Concern>> concerns() = 0;
  // The concerns last answered were shown by a listing: those told only until a listing
  // shows them are let go. Never fails.
  virtual void concerns_listed() {}
  // Never fails.
  virtual Supports supports() = 0;
};

}  // namespace qmr
