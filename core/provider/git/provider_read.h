#pragma once
// The git task provider: the board folded from every actor's log, kept per provider object
// until a ref under refs/qmr/ moves, the operations that read it, and the operations that
// change tasks and their claims. Claims are not on the board: they are read from
// refs/claims/ and put into the answers here.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/claims.h"
#include "core/json.h"
#include "core/keychain.h"
#include "core/provider/git/append.h"
#include "core/provider/git/append_facts.h"
#include "core/provider/git/board.h"
#include "core/provider/git/board_memory.h"
#include "core/provider/git/git_provider.h"
#include "core/provider/git/logs.h"
#include "core/provider/git/tips.h"
#include "core/task/provider.h"

namespace qmr {

// The board and what the logs' read found beside it (unreadable and replaced logs); the
// events themselves are not kept once they are folded.
struct BoardRead {
  std::shared_ptr<const LogsRead> logs;
  std::shared_ptr<const Board> board;
};

using BodyEntries = std::vector<std::pair<std::string, json::Value>>;

class GitProvider final : public TaskProvider {
 public:
  explicit GitProvider(GitProviderConfig config);
  // With a keychain of the caller's (tests keep the signing key out of the real one).
  GitProvider(GitProviderConfig config, std::unique_ptr<Keychain> keychain);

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
  TaskResult<Request> submit(const std::string& task, const Change& change,
                             const Actor& author, const std::optional<Actor>& asked) override;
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
  void concerns_listed() override;
  Supports supports() override;

  // What the operations share.
  // The verified logs, read again only when the listing of refs/qmr/ changed.
  Result<std::shared_ptr<const LogsRead>, LogError> read_logs();
  // The logs and the board, folded at most once per distinct listing, and not at all when
  // the board of this listing is remembered. A summary may lack the tasks' notes, changes
  // and moves.
  TaskResult<BoardRead> read_board(BoardNeed need = BoardNeed::Whole);
  // Appends one event to this session's own log (announcing the actor first when its log
  // has not yet); the new event's id.
  TaskResult<std::string> record_event(EventKind kind, std::optional<std::string> task,
                                       BodyEntries body);
  // The next counter over the board's events; announces this actor when it has not yet.
  TaskResult<uint64_t> next_counter(const Board& board);

  // What the checks before an append need, for the listing of refs/qmr/ they were read
  // with. `carried` when the facts may be moved on to the listing an append leaves.
  struct FactsRead {
    std::string listing;
    AppendFacts facts;
    bool carried = false;
  };
  // The remembered facts of the current listing, or the board's when there are none.
  TaskResult<FactsRead> read_append_facts();

  const std::string& dir() const { return dir_; }
  const std::string& actor() const { return actor_; }
  TimePoint now() const { return now_; }
  const Runner& runner() const { return runner_; }
  const Keychain& keychain() const { return *keychain_; }

 private:
  // Whether the checkout has no origin; a failed question is AskFailed with its text.
  TaskResult<bool> local_claims();
  // The task a claim operation names, read from the board, and where its claims live.
  struct ClaimPlace {
    std::string id;
    bool local = false;
  };
  TaskResult<ClaimPlace> claim_place(const std::string& typed, BoardNeed need);
  // The trunk's name, refused when nothing names one or git would not take it as a branch.
  TaskResult<std::string> checked_trunk_name();
  // The trunk's commit in this checkout, or none.
  std::optional<std::string> local_trunk_commit(const std::string& name);
  // The trunk's commit on origin, or none when origin has no such branch.
  TaskResult<std::optional<std::string>> origin_trunk_commit(const std::string& name);
  // Moves the trunk branch here to `commit` (a full id). Strict (no origin): every reason
  // not to is an error. Otherwise the branch follows origin only where it safely can.
  TaskResult<Unit> move_trunk(const std::string& name, const std::optional<std::string>& old,
                              const std::string& commit, bool strict);
  // The counter after `highest`; announces this actor first when `announced` is false
  // (from the log's tip `seen_tip` when the caller saw one), leaving where that moved the
  // log in `moved`.
  TaskResult<uint64_t> counter_after(std::optional<uint64_t> highest, bool announced,
                                     std::optional<std::optional<std::string>> seen_tip,
                                     std::optional<AppendedTip>& moved);
  // The log's lock, the facts read under it, and the board's tasks as far as the checks
  // before an append look at them.
  struct AppendStart {
    LogWriteLock lock;
    FactsRead read;
    std::vector<Task> tasks;
  };
  TaskResult<AppendStart> start_append();
  // record_event's steps after its read, with the log's lock held since `read`.
  TaskResult<std::string> append_after(const FactsRead& read, EventKind kind,
                                       std::optional<std::string> task, BodyEntries body);
  // An event about the task the words name, which has only to exist.
  TaskResult<Unit> append_to_task(const std::string& typed, EventKind kind, BodyEntries body);
  // read_board with the listing of refs/qmr/ already made.
  TaskResult<BoardRead> read_listed_board(std::string listing, BoardNeed need);
  // The board folded from the logs of `listing`, remembered for it.
  BoardRead fold_logs(std::shared_ptr<const LogsRead> logs, std::string listing);
  // Remembers the logs of a full read for the next read to go on from.
  void remember_logs(const LogsRead& logs, const std::string& listing);
  // The board of `listing` when it differs from the remembered logs' listing only by logs
  // that grew: those read on from where they were verified, and what they gained folded
  // onto the remembered board when it can be, else every log folded with the others taken
  // from the memory. None when anything else moved, or a grown log cannot be settled by
  // what it gained (a full read then reads it, and reports what it finds).
  std::optional<BoardRead> read_grown(const std::string& listing, BoardNeed need);
  // The board of `listing` with the events the grown logs gained folded onto the board
  // remembered for `memory`; none when they cannot be. A summary is folded onto the
  // remembered summary, and only what the tasks gained is written beside it.
  std::optional<BoardRead> fold_grown(const RememberedLogs& memory, const std::vector<GainedLog>& grown,
                                      const std::string& listing, BoardNeed need);
  TaskResult<Unit> note_or_remark(const std::string& task, const std::optional<std::string>& commit,
                                  const std::string& text, const Actor& author);

  ClaimTimeout claim_timeout_;
  std::string dir_;
  std::string actor_;
  TimePoint now_;
  const Runner& runner_;
  // The project's repository, as the config handed it.
  std::shared_ptr<const sys::Git> git_owner_;
  const sys::Git& git_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<TipsStore> tips_;
  LogsCache logs_cache_;
  // Where boards are remembered between runs; none without a tips memory.
  std::optional<std::string> boards_folder_;
  // The board of the listing `board_listing_`, folded from `folded_from_`.
  std::optional<std::string> board_listing_;
  std::shared_ptr<const LogsRead> folded_from_;
  std::shared_ptr<const Board> board_;
  // Whether board_ has the tasks' notes, changes and moves.
  bool board_whole_ = false;
  // The board list_tasks just answered from: the concerns shown with that list come from
  // the same board instead of listing the refs once more. Any other read or a sync
  // forgets it.
  std::shared_ptr<const Board> listed_board_;
  // The notices of replaced logs the last concerns() told.
  std::vector<std::string> told_notices_;
};

// The full id of the task the typed text names: a whole id, or a unique prefix of one,
// after trimming.
TaskResult<std::string> find_task(const std::vector<Task>& tasks, std::string_view typed);

// The holder of a claim: the actor "somebody" when the claim names nobody.
Actor board_actor(const ClaimBlob& claim);
// The id with its second '-'-separated piece as role (always present, maybe empty).
Actor actor_from_id(std::string_view actor_id);
// The id with its role piece as role, no role for a person or an id that is no actor id.
Actor actor_for_id(std::string_view actor_id);
Request request_from_board(const RequestRecord& record);
// The requests of `list` that the board holds for the task, in the list's order.
std::vector<Request> requests_of_task(const std::vector<std::string>& list, const Board& board,
                                      const std::string& task);
// "could not <what>: …", saying that origin did not answer when claims live there.
TaskError claims_ask_error(const sys::Git& git, const std::string& what, const std::string& why);
// Where a request stands on the board: a log that could not be read, or was replaced,
// makes every standing unknown.
Standing board_standing(const Board& board, const std::string& request);
// Per task id, the latest time an event of the task's own logs names it.
std::unordered_map<std::string, std::string> activity_times(const std::vector<LoggedEvent>& events);
// The full id of the commit a text from the board names, when this checkout has it. Only
// 7 to 64 hex digits are asked about, and only the commit they begin (not a ref of that
// name), so no text can make git read another revision.
std::optional<std::string> commit_here(const sys::Git& git, std::string_view commit);
// `git push -q origin <refspec>`, never forced. A refused push's reason is the first line
// git gives after naming origin.
Result<Unit, LogError> push_to_origin(const sys::Git& git, const std::string& refspec);
// The body members with the author (and the author's role when it has one) after them.
BodyEntries event_body(BodyEntries entries, const Actor& author);

}  // namespace qmr
