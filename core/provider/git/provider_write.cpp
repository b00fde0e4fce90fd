// The git provider's changes to tasks and their claims, and the one write path every
// change takes: one event appended to this session's own log.
#include <algorithm>
#include <limits>

#include "core/git.h"
#include "core/provider/git/append.h"
#include "core/provider/git/provider_read.h"
#include "core/provider/git/seats.h"
#include "core/provider/git/sign.h"
#include "core/timefmt.h"
#include "core/sys/random.h"

namespace qmr {
namespace {

// claim, release and take_over each get the name from here, so all three address the same claim:
// task id "ab12" gives "task-ab12".
std::string claim_name(const std::string& task) { return "task-" + task; }

json::Value str(std::string s) { return json::make_string(std::move(s)); }

// Stops at the largest value instead of wrapping to 0, which would number a new event below
// everything already logged.
uint64_t one_more(uint64_t n) { return n == std::numeric_limits<uint64_t>::max() ? n : n + 1; }

// The author is always derived from the acting session's id, so set_state needs no separate author
// argument for a state change.
BodyEntries state_body(TaskState state, const std::string& reason, const std::string& actor) {
  return event_body({{"state", str(std::string(state_name(state)))}, {"reason", str(reason)}},
                    actor_from_id(actor));
}

// The cut-off before which a claim is stale; empty when the project sets no timeout.
std::string stale_before(TimePoint now, const std::optional<int64_t>& days) {
  // An empty cut-off is the signal take_over tests for: without a timeout no claim counts as
  // stale, however old it is.
  if (!days) return "";
  if (*days >= 0) return claim_stale_before(now, static_cast<uint64_t>(*days));
  // A negative count puts the cut-off in the future.
  uint64_t ahead = static_cast<uint64_t>(-(*days + 1)) + 1;
  // Far enough ahead that no claim time reaches it, and the clock's range still holds it.
  if (ahead > 100000) ahead = 100000;
  // A count of -1 gives ahead = 1, so the cut-off is now plus 86400 seconds and a claim made this
  // moment already lies before it. Adding 1 before negating keeps the smallest int64 from
  // overflowing.
  return utc_time_text(now + std::chrono::seconds(static_cast<int64_t>(ahead) * 86400));
}

}  // namespace

// Author entries go after the caller's own, and author_role is left out altogether when the author
// has no role, rather than written as empty text.
BodyEntries event_body(BodyEntries entries, const Actor& author) {
  entries.emplace_back("author", str(author.id));
  if (author.role) entries.emplace_back("author_role", str(*author.role));
  return entries;
}

// ---- the write path ----------------------------------------------------------------

TaskResult<uint64_t> GitProvider::counter_after(std::optional<uint64_t> highest, bool announced,
                                                std::optional<std::optional<std::string>> seen_tip,
                                                std::optional<AppendedTip>& moved) {
  // Counting starts at 1 when no event has a counter yet. An unannounced actor spends this number
  // on its announcement and the caller gets the one after: with a highest of 7, the announcement
  // is 8 and 9 is returned; with none, they are 1 and 2.
  uint64_t counter = highest ? one_more(*highest) : 1;
  if (announced) return counter;

  // The public key goes into the announcement, so an actor's first event cannot be written on a
  // machine whose signing key cannot be had. The refusal comes before anything is appended.
  auto key = machine_signing_key(*keychain_);
  if (!key) return err(signing_key_refusal(key.error()));
  auto parts = actor_id_parts(actor_);
  Event announce = new_event(sys::random_id(), EventKind::Id::Actor, actor_, counter,
                             utc_time_text(now_), std::nullopt,
                             {{"public_key", str(hex_lower(key->public_key()))},
                              {"machine", str(parts[0])},
                              {"role", str(parts[1])}});
  auto appended =
      append_event(git_, actor_, announce, std::move(seen_tip));
  if (!appended) return err(signing_key_refusal(appended.error()));
  // Set only when an announcement was really appended. append_after relies on this to know that
  // the log's tip is no longer the one it had listed.
  moved = std::move(*appended);
  return one_more(counter);
}

// More than a query: for an actor the board does not know yet, this appends the announcement
// before returning a number. It passes no seen tip, since it took no listing of its own, and drops
// the record of how the log moved.
TaskResult<uint64_t> GitProvider::next_counter(const Board& board) {
  std::optional<AppendedTip> moved;
  // The board's actors are every announced actor, counted or not.
  return counter_after(board.highest_counter, board.actors.count(actor_) > 0, std::nullopt, moved);
}

// Gives the few facts an append needs: task ids, announced actors and the highest counter.
// Remembered facts are asked for with the listing just taken, and the whole board is read only
// when none are found or no boards folder is set.
TaskResult<GitProvider::FactsRead> GitProvider::read_append_facts() {
  auto listing = list_board_refs(git_);
  if (!listing) return err(signing_key_refusal(listing.error()));
  if (boards_folder_) {
    if (auto facts = load_append_facts(*boards_folder_, dir_, *listing))
      return FactsRead{std::move(*listing), std::move(*facts), true};
  }
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  const Board& board = *read->board;
  // A board that may read differently next time is used once and not remembered.
  FactsRead out{*board_listing_, append_facts(board),
                board.unreadable_logs.empty() && board.rewritten_logs.empty()};
  // Saved with the listing that belongs to the board read, not the one taken at the top, because
  // the facts were drawn from that board.
  if (out.carried && boards_folder_) save_append_facts(*boards_folder_, dir_, out.listing, out.facts);
  return out;
}

// For callers that must look up a task before they append. The lock moves into the result and
// stays held as long as the caller keeps it, so the lookup and the append rest on the same facts.
// Follow it with append_after, not record_event, which would acquire the same log's lock again.
TaskResult<GitProvider::AppendStart> GitProvider::start_append() {
  LogWriteLock lock = LogWriteLock::acquire(dir_, actor_);
  auto read = read_append_facts();
  if (!read) return err(std::move(read.error()));
  // Only ids: find_task looks at nothing else.
  std::vector<Task> tasks(read->facts.tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) tasks[i].id = read->facts.tasks[i];
  return AppendStart{std::move(lock), std::move(*read), std::move(tasks)};
}

TaskResult<std::string> GitProvider::record_event(EventKind kind, std::optional<std::string> task,
                                                  BodyEntries body) {
  // The counter, the announcement and the append are made under the log's lock, so that
  // this machine's writers of one log take turns instead of racing.
  LogWriteLock lock = LogWriteLock::acquire(dir_, actor_);
  // Read only after the lock is held, so that an event another writer appended while this one
  // waited is counted when the next number is chosen.
  auto read = read_append_facts();
  if (!read) return err(std::move(read.error()));
  return append_after(*read, std::move(kind), std::move(task), std::move(body));
}

// The caller must hold the log's lock and have taken the read under it. An unannounced actor
// causes two appends here, the announcement and then the event; afterwards the remembered facts
// are brought up to date where that is possible.
TaskResult<std::string> GitProvider::append_after(const FactsRead& read, EventKind kind,
                                                  std::optional<std::string> task,
                                                  BodyEntries body) {
  const AppendFacts& facts = read.facts;
  const std::string ref = log_ref(actor_);
  // The binary search needs facts.actors in sorted order, which the insertion further down
  // preserves.
  const bool announced = std::binary_search(facts.actors.begin(), facts.actors.end(), actor_);
  std::optional<AppendedTip> announcement;
  // Where the listing shows this log; none listed is none written yet.
  const std::optional<std::string> listed = listed_tip(read.listing, ref);
  auto counter = counter_after(facts.highest_counter, announced,
                               std::optional<std::optional<std::string>>(std::in_place, listed),
                               announcement);
  if (!counter) return err(std::move(counter.error()));
  // Noted before kind is moved into the event on the next statement, after which it can no longer
  // be read.
  const bool creates = kind.id == EventKind::Id::TaskCreated;
  Event event = new_event(sys::random_id(), std::move(kind), actor_, *counter, utc_time_text(now_),
                          std::move(task), std::move(body));
  // The event must follow whatever stands last in the log. After an announcement that is the
  // announcement's tip, and the listed tip would be out of date.
  auto appended = append_event(
      git_, actor_, event,
      std::optional<std::optional<std::string>>(
          std::in_place, announcement ? std::optional<std::string>(announcement->tip) : listed));
  if (!appended && appended.error().kind == LogError::Kind::MissingTip) {
    const LogError& e = appended.error();
    return err(signing_key_refusal(missing_tip(git_, *tips_, e.ref, e.missing)));
  }
  if (!appended) return err(signing_key_refusal(appended.error()));

  // The facts move on with this log when nothing else moved it: only a task-created event
  // adds a task, and only this actor's announcement adds an actor.
  if (read.carried && boards_folder_ && !creates) {
    std::optional<std::string> listing = read.listing;
    // Replayed in the order they were written. If the listing shows the log at A, the announcement
    // moves it from A to B and the event from B to C, so the saved listing ends at C.
    for (const AppendedTip* moved : {announcement ? &*announcement : nullptr, &*appended}) {
      if (moved == nullptr || !listing) continue;
      // An append with no old tip started the log, so the listing has no entry to move. The
      // listing is then dropped, the loop skips the rest and nothing is saved.
      listing = moved->old_tip ? moved_listing(*listing, ref, *moved->old_tip, moved->tip)
                               : std::nullopt;
    }
    if (listing) {
      AppendFacts next = facts;
      if (announcement)
        next.actors.insert(std::upper_bound(next.actors.begin(), next.actors.end(), actor_),
                           actor_);
      // The event's counter is never below the announcement's, so this one comparison covers both
      // appends.
      next.highest_counter = std::max(next.highest_counter.value_or(0), event.counter);
      save_append_facts(*boards_folder_, dir_, *listing, next);
    }
  }
  return event.id;
}

// ---- tasks -------------------------------------------------------------------------

TaskResult<Task> GitProvider::create_task(const std::string& title,
                                          const std::string& description, const Actor& author) {
  // A new id never takes the place of a task already on the board.
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  const auto& tasks = read->board->tasks;
  std::string id;
  // Draws again for as long as the id matches a task on the board just read.
  do {
    id = sys::random_id();
  } while (std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; }));

  auto recorded = record_event(EventKind::Id::TaskCreated, id,
                               event_body({{"title", str(title)}, {"description", str(description)}},
                                          author));
  if (!recorded) return err(std::move(recorded.error()));
  // The task is read back rather than built from the arguments; by this point the event is already
  // in the log, whatever show_task answers.
  return show_task(id);
}

// The typed text is resolved against the ids in the append facts, and start keeps the lock until
// the event is written. An unknown task returns the lookup's error with nothing appended.
TaskResult<Unit> GitProvider::append_to_task(const std::string& typed, EventKind kind,
                                            BodyEntries body) {
  auto start = start_append();
  if (!start) return err(std::move(start.error()));
  auto id = find_task(start->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto recorded = append_after(start->read, kind, *id, std::move(body));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

TaskResult<Unit> GitProvider::set_state(const std::string& typed, TaskState state,
                                        const std::string& reason) {
  // Only a member setting "done" needs the whole board. Every other state, and anything a person
  // sets, takes the shorter path through append_to_task.
  if (state != TaskState::Done || actor_machine_role(actor_).second == "person") {
    return append_to_task(typed, EventKind::Id::TaskState, state_body(state, reason, actor_));
  }
  // A member's "done" asks the board whether the task's newest change was integrated.
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  const Board& board = *read->board;
  bool integrated = false;
  auto changes = board.changes_by_task.find(*id);
  auto commits = board.integrated_by_task.find(*id);
  if (changes != board.changes_by_task.end() && !changes->second.empty() &&
      commits != board.integrated_by_task.end()) {
    // The last entry is taken as the newest change, so the order of the list matters. With changes
    // c1 and c2 and only c1 integrated, c2 is not found and the request is refused. A task with no
    // changes never gets here and is refused too.
    const std::string& newest = changes->second.back().commit;
    integrated = std::find(commits->second.begin(), commits->second.end(), newest) !=
                 commits->second.end();
  }
  if (!integrated)
    return err(TaskError::refused("task " + *id +
                                  "'s newest change was never integrated, and only integrating "
                                  "a task says it is done — a person can close it by hand"));
  // This path holds no lock yet, so record_event is the right call; it gets the resolved id, not
  // the typed text.
  auto recorded = record_event(EventKind::Id::TaskState, *id, state_body(state, reason, actor_));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

TaskResult<Unit> GitProvider::set_marking(const std::string& typed, Marking marking, bool on) {
  auto start = start_append();
  if (!start) return err(std::move(start.error()));
  auto id = find_task(start->tasks, typed);
  if (!id) return err(std::move(id.error()));
  const std::string name(marking_name(marking));
  // Checked after the lookup, so a member who mistypes a task hears about the task first.
  if (actor_machine_role(actor_).second != "person")
    return err(TaskError::refused("'" + name +
                                  "' is a marking a person puts on a task, and this session is "
                                  "one of the team's members — it can read the marking and "
                                  "cannot set it. Ask for it on the task instead."));
  // Taking a marking off is a further event with "on" set to "no"; the earlier event stays in the
  // log.
  auto recorded = append_after(start->read, EventKind::Id::TaskMarked, *id,
                               event_body({{"mark", str(name)}, {"on", str(on ? "yes" : "no")}},
                                          actor_from_id(actor_)));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

TaskResult<Unit> GitProvider::set_blocked_by(const std::string& typed, const std::string& blocker,
                                             bool on) {
  auto start = start_append();
  if (!start) return err(std::move(start.error()));
  auto id = find_task(start->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto by = find_task(start->tasks, blocker);
  if (!by) return err(std::move(by.error()));
  // Compares the resolved ids, since two different typed texts may name the same task.
  if (*id == *by)
    return err(TaskError::refused("task " + *id +
                                  " cannot be blocked by itself — nothing would ever be able to "
                                  "unblock it"));
  auto recorded = append_after(start->read, EventKind::Id::TaskBlocked, *id,
                               event_body({{"blocker", str(*by)}, {"on", str(on ? "yes" : "no")}},
                                          actor_from_id(actor_)));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

TaskResult<Unit> GitProvider::add_note(const std::string& task, const std::string& text,
                                       const Actor& author) {
  return note_or_remark(task, std::nullopt, text, author);
}

TaskResult<Unit> GitProvider::add_remark(const std::string& task, const std::string& commit,
                                         const std::string& text, const Actor& author) {
  return note_or_remark(task, commit, text, author);
}

TaskResult<Unit> GitProvider::note_or_remark(const std::string& typed,
                                             const std::optional<std::string>& commit,
                                             const std::string& text, const Actor& author) {
  BodyEntries body = event_body({{"text", str(text)}}, author);
  if (!commit) {
    // A note asks only that its task exists.
    return append_to_task(typed, EventKind::Id::NoteAdded, std::move(body));
  }
  // A remark has to be checked against the task's changes, which the append facts used for a plain
  // note do not offer, so the board is read.
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  const auto& all = read->board->changes_by_task;
  auto changes = all.find(*id);
  // The commit must equal a recorded one in full; a shortened hash does not match.
  bool known = changes != all.end() &&
               std::any_of(changes->second.begin(), changes->second.end(),
                           [&](const Change& c) { return c.commit == *commit; });
  if (!known) return err(TaskError::missing("no change at " + *commit + " on task " + *id));
  // Notes and remarks share one event kind, and this entry is what sets a remark apart.
  body.emplace_back("commit", str(*commit));
  auto recorded = record_event(EventKind::Id::NoteAdded, *id, std::move(body));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

// ---- claims ------------------------------------------------------------------------

TaskResult<ClaimOutcome> GitProvider::claim(const std::string& typed, const Actor& claimer) {
  auto place = claim_place(typed, BoardNeed::Whole);
  if (!place) return err(std::move(place.error()));
  ClaimTake take =
      take_claim(git_, claim_name(place->id), now_, claimer.id, claimer.role, place->local);
  // A claim held by somebody else is an ordinary answer that carries the holder, not an error.
  // Only a failed attempt falls through to the error below.
  switch (take.kind) {
    case ClaimTake::Kind::Mine:
      return ClaimOutcome{true, std::nullopt};
    case ClaimTake::Kind::Held:
      return ClaimOutcome{false, ClaimHolder{place->id, board_actor(take.blob), take.blob.at}};
    case ClaimTake::Kind::Failed:
      break;
  }
  return err(claims_ask_error(git_, "take the claim on this task", take.text));
}

TaskResult<Unit> GitProvider::release(const std::string& typed) {
  auto place = claim_place(typed, BoardNeed::Whole);
  if (!place) return err(std::move(place.error()));
  // Uses the same name and local flag that claim uses, so that it reaches the claim made there.
  auto deleted = delete_origin_claim(git_, claim_name(place->id), place->local);
  if (!deleted)
    return err(claims_ask_error(git_, "give up the claim on this task", deleted.error()));
  return Unit{};
}

TaskResult<Unit> GitProvider::take_over(const std::string& typed, const Actor& holder) {
  auto place = claim_place(typed, BoardNeed::Whole);
  if (!place) return err(std::move(place.error()));
  const std::string& id = place->id;
  const bool local = place->local;
  const std::string name = claim_name(id);

  auto found = read_claims(git_, std::string(kClaimsPrefix) + name, local);
  if (!found) return err(TaskError::ask_failed(std::move(found.error())));
  // Past this check the list has a first element, which front() below depends on.
  if (found->empty())
    return err(TaskError::refused("no claim held on task " + id + " — nothing to take over"));
  const ClaimRecord& standing = found->front();
  std::string cutoff = stale_before(now_, claim_timeout_.days);
  // Times are compared as text, which works only while both are written in the same sortable form.
  // A claim made exactly at the cut-off is not stale, and neither is one that records no time.
  bool stale = !cutoff.empty() && !standing.blob.at.empty() && standing.blob.at < cutoff;
  if (!stale)
    return err(TaskError::refused("the claim on task " + id + " was made at " +
                                  standing.blob.at +
                                  " and is not past this project's timeout of " +
                                  claim_timeout_.text +
                                  " days — it is somebody's live session, not an orphan"));

  // The new claim is stored before the stale one goes, so that the ref stands free only
  // for the moment between the two writes.
  auto prepared = prepare_claim(git_, now_, holder.id, holder.role);
  if (!prepared) return err(TaskError::ask_failed(std::move(prepared.error())));
  // Passes the object that was judged stale along with the name, tying the removal to that claim
  // and not to whatever the name holds by now.
  auto given_up = give_up_claim(git_, name, local, standing.object);
  if (!given_up) return err(TaskError::ask_failed(std::move(given_up.error())));
  ClaimTake take = take_claim(git_, name, now_, holder.id, holder.role, local, *prepared);
  // Held means another session claimed the task in the gap after the stale claim went. That
  // session keeps it, and the caller gets a refusal naming it.
  switch (take.kind) {
    case ClaimTake::Kind::Mine:
      return Unit{};
    case ClaimTake::Kind::Failed:
      return err(TaskError::ask_failed(std::move(take.text)));
    case ClaimTake::Kind::Held:
      break;
  }
  return err(TaskError::refused("task " + id + " was claimed by " +
                                take.blob.actor.value_or(std::string(kSomebody)) +
                                " while it stood free"));
}

}  // namespace qmr
