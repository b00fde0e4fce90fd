#pragma once
// A task provider that answers from fields a test fills in and remembers every operation
// asked of it, in order, as one line each ("claim 7 ann"). An operation named in
// `failing` answers that error instead.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/task/provider.h"

namespace qmr::testing {

class FakeProvider final : public TaskProvider {
 public:
  // Canned answers.
  std::vector<Task> tasks;  // list_tasks; show_task answers the first with the id asked
  std::vector<Concern> concerns_list;
  Actor actor{"ann", std::nullopt};
  ClaimHolder holder;
  std::vector<Change> changes_list;
  std::vector<Note> notes_list;
  std::vector<Move> moves_list;
  ClaimOutcome claim_outcome{true, std::nullopt};
  std::vector<Request> requests_list;
  Standing standing_answer;
  Fetched fetched;
  Trunk trunk_answer{"main", std::nullopt};
  SyncOutcome sync_outcome;
  Supports supports_flags;
  std::map<std::string, TaskError> failing;

  // What was asked.
  std::vector<std::string> calls;
  std::optional<ListFilter> last_filter;

  TaskResult<std::vector<Task>> list_tasks(const ListFilter& filter) override;
  TaskResult<Task> show_task(const std::string& task) override;
  TaskResult<Actor> who() override;
  TaskResult<Task> create_task(const std::string& title, const std::string& description,
                               const Actor& author) override;
  TaskResult<Unit> set_state(const std::string& task, TaskState state,
                             const std::string& reason) override;
  TaskResult<Unit> set_marking(const std::string& task, Marking marking, bool on) override;
  TaskResult<Unit> set_blocked_by(const std::string& task, const std::string& blocker,
                                  bool on) override;
  TaskResult<std::vector<Note>> notes(const std::string& task) override;
  TaskResult<std::vector<Move>> moves(const std::string& task) override;
  TaskResult<Unit> add_note(const std::string& task, const std::string& text,
                            const Actor& author) override;
  TaskResult<Unit> add_remark(const std::string& task, const std::string& commit,
                              const std::string& text, const Actor& author) override;
  TaskResult<ClaimOutcome> claim(const std::string& task, const Actor& claimer) override;
  TaskResult<ClaimHolder> claim_holder(const std::string& task) override;
  TaskResult<Unit> release(const std::string& task) override;
  TaskResult<Unit> take_over(const std::string& task, const Actor& holder) override;
  TaskResult<std::vector<Change>> changes(const std::string& task) override;
  TaskResult<Request> submit(const std::string& task, const Change& change, const Actor& author,
                             const std::optional<Actor>& asked) override;
  TaskResult<Unit> record(const std::string& task, const Change& change,
                          const Actor& author) override;
  TaskResult<Request> request(const std::string& request) override;
  TaskResult<std::vector<Request>> requests(const std::string& task) override;
  TaskResult<Standing> standing(const std::string& request) override;
  TaskResult<Unit> verdict(const std::string& request, Verdict verdict, const std::string& text,
                           const Actor& author) override;
  TaskResult<Fetched> fetch_change(const std::string& request) override;
  TaskResult<Trunk> trunk() override;
  TaskResult<Unit> integrate(const std::string& task) override;
  TaskResult<SyncOutcome> sync() override;
  TaskResult<std::vector<Concern>> concerns() override;
  void concerns_listed() override { calls.push_back("concerns_listed"); }
  Supports supports() override;

 private:
  // Notes the call; the error when the operation is set to fail.
  std::optional<TaskError> ask(const std::string& op, const std::vector<std::string>& args = {});
};

// "<id>" for a person, "<id>/<role>" for a member: how calls name actors.
std::string actor_word(const Actor& actor);

}  // namespace qmr::testing
