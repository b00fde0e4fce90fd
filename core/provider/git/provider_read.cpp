/*
 * Answers questions about a board whose events lie in git refs under refs/qmr/. A read first lists
 * those refs, and the text of that listing is the key by which a board is found again: first the
 * one held in memory, then one remembered on disk, then a remembered one brought forward by what
 * its logs gained, and last a full read of the logs. Claims are kept apart from the board and
 * joined to its tasks when they are asked for, from this checkout or from origin. Typed task ids
 * go through find_task before the board is searched. list_tasks leaves its board behind for a
 * following concerns call, and a new board read clears it.
 */
#include "core/provider/git/provider_read.h"

#include <algorithm>
#include <future>

#include "core/git.h"
#include "core/githash.h"
#include "core/provider/git/board_memory.h"
#include "core/provider/git/fold_pass.h"
#include "core/provider/git/seats.h"
#include "core/provider/git/sign.h"
#include "core/text.h"

namespace qmr {
namespace {

std::string claim_name(const std::string& task) { return "task-" + task; }

// The listing of refs/qmr/ as list_board_refs makes it, and this checkout's claim refs
// listed alike, in one git run.
struct BoardAndClaimRefs {
  std::string board;
  std::string claims;
};

// The board half has to come out byte for byte as list_board_refs gives it, because
// read_listed_board compares that text with the listing of the board it holds. A difference in
// order or line ends would make an unchanged board look new.
Result<BoardAndClaimRefs, LogError> list_board_and_claim_refs(const sys::Git& git) {
  static constexpr std::string_view kBoard = "refs/qmr/";
  auto both = logged(git.list_refs("%(objectname) %(refname)",
                                   std::vector<std::string>{std::string(kBoard),
                                                            std::string(kClaimsPrefix) + "*"}));
  if (!both) return err(std::move(both.error()));
  // No claim ref is under refs/qmr/: each line goes to its own pattern's listing, in order.
  BoardAndClaimRefs out;
  std::string_view rest = *both;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // The newline stays with its line. For "ab refs/qmr/x\n" the blank is at 2, the name begins
    // with refs/qmr/, and the whole line, newline included, goes to the board half.
    std::size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    std::size_t blank = line.find(' ');
    std::string_view name = blank == std::string_view::npos ? line : line.substr(blank + 1);
    (name.substr(0, kBoard.size()) == kBoard ? out.board : out.claims) += line;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// An objection shown to people, with its sentence; the other kinds stay on the board.
std::optional<std::string> concern_text(const Objection& o, const std::string& actor) {
  // What `payload` holds depends on the tag: the shared offer name for one, the id of the member
  // already writing for another. A kind that falls to the default is left out of what concerns
  // returns.
  switch (o.tag) {
    case Objection::Tag::SharedOfferName:
      return "more than one member offered a change under the same name (" + o.payload +
             "), so none of them counts — whoever meant it has to offer it again";
    case Objection::Tag::OwnChange:
      return "'" + actor +
             "' answered for its own change, which is not a check — the change is still "
             "waiting for another member to look at it";
    case Objection::Tag::SecondKey:
      return "'" + actor +
             "' published a second, different key for itself — either a new machine reusing "
             "that name, or somebody forging; nothing it wrote after that counts until a "
             "person says which";
    case Objection::Tag::SecondName:
      return "'" + actor + "' is a second name for the member already writing here as '" +
             o.payload +
             "' — the same machine in the same role. A member that lost its id comes back "
             "like this, and so does one trying to be its own second opinion; nothing it "
             "writes counts as another member's";
    default:
      return std::nullopt;
  }
}

}  // namespace

// config is copied into the other constructor, not moved: the order in which the two arguments are
// made is not fixed, and the keychain's argument still reads runner and keychain_lock from it.
GitProvider::GitProvider(GitProviderConfig config)
    : GitProvider(config, std::make_unique<ToolKeychain>(config.runner, config.keychain_lock)) {}

// git_ refers to what git_owner_ owns, so git_owner_ has to be initialised first, which the order
// of declaration in the class decides. config.git must not be null.
GitProvider::GitProvider(GitProviderConfig config, std::unique_ptr<Keychain> keychain)
    : claim_timeout_(std::move(config.claim_timeout)),
      dir_(std::move(config.checkout)),
      actor_(std::move(config.actor_id)),
      now_(config.now),
      runner_(config.runner),
      git_owner_(std::move(config.git)),
      git_(*git_owner_),
      keychain_(std::move(keychain)) {
  // Without a tips folder boards_folder_ stays unset, and every step that loads or saves a board
  // or its logs on disk is skipped. The board held in memory still serves repeated reads.
  if (config.tips_folder) {
    tips_ = std::make_unique<TipsFile>(*config.tips_folder);
    boards_folder_ = boards_folder(*config.tips_folder);
  } else {
    tips_ = std::make_unique<NoTips>();
  }
}

Result<std::unique_ptr<TaskProvider>, TaskError> make_git_provider(GitProviderConfig config) {
  return std::unique_ptr<TaskProvider>(std::make_unique<GitProvider>(std::move(config)));
}

// ---- shared pieces -----------------------------------------------------------------

TaskResult<std::string> find_task(const std::vector<Task>& tasks, std::string_view typed) {
  // An exact id wins over ids that merely start with it. With tasks "ab" and "abc", "ab" finds the
  // first, "abc" the second, and "a" is refused with both listed.
  std::string want = trimmed(typed);
  // An empty prefix would match every task, and on a board with a single task it would quietly
  // pick that one.
  if (want.empty()) return err(TaskError::refused("a task id cannot be empty"));
  for (const Task& t : tasks)
    if (t.id == want) return t.id;
  std::vector<std::string> matches;
  for (const Task& t : tasks)
    if (t.id.compare(0, want.size(), want) == 0) matches.push_back(t.id);
  if (matches.empty())
    return err(TaskError::missing("no task whose id starts with '" + want + "'"));
  if (matches.size() == 1) return matches.front();
  std::sort(matches.begin(), matches.end());
  std::string listed;
  for (const std::string& m : matches) listed += (listed.empty() ? "" : ", ") + m;
  return err(TaskError::refused("'" + want + "' names more than one task — " + listed +
                                ": say more of the id"));
}

// A claim that names no actor is still a claim: it is shown as held by kSomebody, and a role it
// may carry is dropped.
Actor board_actor(const ClaimBlob& claim) {
  if (!claim.actor) return Actor{std::string(kSomebody), std::nullopt};
  return Actor{*claim.actor, claim.role};
}

Actor actor_from_id(std::string_view actor_id) {
  return Actor{std::string(actor_id), actor_id_parts(actor_id)[1]};
}

Actor actor_for_id(std::string_view actor_id) {
  if (actor_machine_role(actor_id).second == "person")
    return Actor{std::string(actor_id), std::nullopt};
  return actor_with_role(actor_id);
}

Request request_from_board(const RequestRecord& r) {
  Request out{r.id, r.task, Change{r.branch, r.commit, r.summary}, std::nullopt};
  if (r.asked_of) out.asked_of = Actor{*r.asked_of, r.asked_of_role};
  return out;
}

// The answer follows the order of `list`, not of the board's map. Ids the board does not hold, and
// those of other tasks, are passed over.
std::vector<Request> requests_of_task(const std::vector<std::string>& list, const Board& board,
                                      const std::string& task) {
  std::vector<Request> out;
  for (const std::string& id : list) {
    auto found = board.requests.find(id);
    if (found != board.requests.end() && found->second.task == task)
      out.push_back(request_from_board(found->second));
  }
  return out;
}

// Asks again whether there is an origin, only to choose the wording. If that question fails too,
// the plain sentence is used.
TaskError claims_ask_error(const sys::Git& git, const std::string& what, const std::string& why) {
  auto local = sys::no_origin(git);
  if (local && !*local)
    return TaskError::ask_failed("could not " + what +
                                 ": this project keeps its claims on origin, and origin did "
                                 "not answer — " + why);
  return TaskError::ask_failed("could not " + what + ": " + why);
}

// A log that could not be read or was replaced comes before any verdict, because a later verdict
// may be in the part that is gone. So one such log makes every request's standing unknown, even
// where the board holds a verdict for it.
Standing board_standing(const Board& board, const std::string& request) {
  if (!board.unreadable_logs.empty()) return Standing::unknown(board.unreadable_logs.front());
  if (!board.rewritten_logs.empty()) return Standing::unknown(board.rewritten_logs.front());
  auto found = board.standing_verdicts.find(request);
  if (found == board.standing_verdicts.end()) return Standing::no_verdict();
  const StandingVerdict& v = found->second;
  return Standing::recorded(v.verdict, v.text, v.request, actor_for_id(v.actor), v.at);
}

std::unordered_map<std::string, std::string> activity_times(const std::vector<LoggedEvent>& events) {
  std::unordered_map<std::string, std::string> latest;
  for (const LoggedEvent& e : events) {
    std::optional<std::string_view> task = e.task();
    // An event counts as activity only when its author is the actor whose log it lies in, so one
    // member's log cannot move a task's time in another's name.
    if (!task || !e.log_actor() || *e.log_actor() != e.actor()) continue;
    // A new entry starts as an empty string, which any time is greater than. Times are compared as
    // text, which follows time order only while they share one form: "2026-01-01T00:00:00Z" sorts
    // before "2026-01-02T00:00:00Z".
    std::string& at = latest[std::string(*task)];
    if (e.at() > at) at = e.at();
  }
  return latest;
}

TaskResult<bool> GitProvider::local_claims() {
  auto local = sys::no_origin(git_);
  if (!local) return err(TaskError::ask_failed(std::move(local.error().message)));
  return *local;
}

TaskResult<GitProvider::ClaimPlace> GitProvider::claim_place(const std::string& typed,
                                                            BoardNeed need) {
  auto read = read_board(need);
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto local = local_claims();
  if (!local) return err(std::move(local.error()));
  return ClaimPlace{std::move(*id), *local};
}

// ---- reading -----------------------------------------------------------------------

Result<std::shared_ptr<const LogsRead>, LogError> GitProvider::read_logs() {
  // The qmr:: is needed: inside the class the plain name finds this method and not the free
  // function.
  return qmr::read_logs(git_, *tips_, logs_cache_);
}

// The refs are listed anew on each call, so a ref that moved since the last read is noticed even
// when a board is still in memory.
TaskResult<BoardRead> GitProvider::read_board(BoardNeed need) {
  listed_board_.reset();
  auto listing = list_board_refs(git_);
  if (!listing) return err(signing_key_refusal(listing.error()));
  return read_listed_board(std::move(*listing), need);
}

TaskResult<BoardRead> GitProvider::read_listed_board(std::string listing, BoardNeed need) {
  listed_board_.reset();
  // A whole board serves either need, a summary only BoardNeed::Summary. The listing holds each
  // ref's object id, so one log that moved is enough to make the texts differ.
  if (board_ && board_listing_ == listing && (board_whole_ || need == BoardNeed::Summary))
    return BoardRead{folded_from_, board_};
  // The old board goes before the new one is made. If the read then fails, no board is left that a
  // later call could take for current.
  board_.reset();
  folded_from_.reset();
  if (boards_folder_) {
    if (auto remembered = load_board(*boards_folder_, dir_, listing, need)) {
      // A board loaded from disk comes without its events, so one shared empty LogsRead stands in
      // their place. Callers of this path find no events in the BoardRead.
      static const auto kNoEvents = std::make_shared<const LogsRead>();
      board_ = std::make_shared<const Board>(std::move(*remembered));
      board_whole_ = need == BoardNeed::Whole;
      folded_from_ = kNoEvents;
      board_listing_ = std::move(listing);
      return BoardRead{folded_from_, board_};
    }
  }
  if (boards_folder_) {
    // Nothing returned means the remembered logs cannot be read on from, not that the read failed.
    // The full read below then decides.
    if (auto grown = read_grown(listing, need)) return std::move(*grown);
  }
  auto logs = read_listed_logs(git_, *tips_, logs_cache_, listing);
  if (!logs) return err(signing_key_refusal(logs.error()));
  return fold_logs(std::move(*logs), std::move(listing));
}

BoardRead GitProvider::fold_logs(std::shared_ptr<const LogsRead> logs, std::string listing) {
  Board board = fold_events(*logs);
  board.activity = activity_times(logs->events);
  // Counters of 3, 7 and 5 leave 7. With no events the loop does not run and the value stays as
  // fold_events left it.
  for (const LoggedEvent& e : logs->events)
    board.highest_counter = std::max(board.highest_counter.value_or(0), e.counter());
  if (boards_folder_) remember_logs(*logs, listing);
  // Everything the board needs of the events is in it now (its notes keep the bytes of the
  // lines they were read from): they go before the board is remembered, so that a large
  // board's events and its file are never held at once.
  auto folded = std::make_shared<LogsRead>();
  // Only the notices about unreadable and replaced logs live on beside the board. The events
  // themselves are not in the BoardRead that is returned.
  folded->unreadable = logs->unreadable;
  folded->replaced = logs->replaced;
  logs_cache_ = LogsCache{};
  logs.reset();
  // Saving comes before the two moves below, which empty `board` and `listing`.
  if (boards_folder_) save_board(*boards_folder_, dir_, listing, board);
  board_ = std::make_shared<const Board>(std::move(board));
  board_whole_ = true;
  folded_from_ = std::move(folded);
  board_listing_ = std::move(listing);
  return BoardRead{folded_from_, board_};
}

// All or nothing: one log that is unreadable, replaced, at another tip or with a notice ends it
// and nothing is saved. Skipping just that log would also put `verified` out of step with
// logs.logs, which are handed over side by side.
void GitProvider::remember_logs(const LogsRead& logs, const std::string& listing) {
  if (!logs.unreadable.empty() || !logs.replaced.empty()) return;
  // Each log with the tips memory's entry it was verified with: a log the memory does not
  // hold at that tip could not be read on from there.
  std::vector<Verified> verified;
  for (const ReadLog& log : logs.logs) {
    auto entry = tips_->load(dir_, log.ref);
    if (!entry || entry->tip != log.tip || entry->notice) return;
    verified.push_back(std::move(*entry));
  }
  save_logs_memory(*boards_folder_, dir_, listing, logs, verified);
}

namespace {

// A listing's lines as (object, ref name).
std::vector<std::pair<std::string_view, std::string_view>> listing_lines(std::string_view listing) {
  // The pairs are views into `listing`, so its text has to outlive them. One line without a space
  // empties the whole answer, which read_grown takes as a reason to read everything in full.
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  while (!listing.empty()) {
    std::size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    lines.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return lines;
}

constexpr std::string_view kLogRefs = "refs/qmr/log/";

}  // namespace

// Makes the board from remembered logs and what they gained since, when nothing else changed. Each
// doubt returns nothing and sends read_listed_board to the full read, so a check here may be too
// strict but must not be too lax.
std::optional<BoardRead> GitProvider::read_grown(const std::string& listing, BoardNeed need) {
  auto memory = load_logs_memory(*boards_folder_, dir_);
  if (!memory) return std::nullopt;
  auto now = listing_lines(listing);
  auto before = listing_lines(memory->listing);
  // The two listings are compared line by line at the same index, so a ref added or gone ends it
  // here. The first log of a new member therefore leads to a full read.
  if (now.empty() || now.size() != before.size()) return std::nullopt;
  // The same refs, and only logs moved; every log as the memory read it and as the tips
  // memory still holds it, verified and with no notice to tell.
  std::unordered_map<std::string_view, RememberedLog*> remembered;
  // The keys and pointers reach into memory->logs, so that vector must not grow or shrink while
  // they are in use.
  for (RememberedLog& log : memory->logs) remembered.emplace(log.read.ref, &log);
  std::vector<std::pair<const RememberedLog*, std::string>> moved;
  const auto verified = tips_->load_all(dir_);
  std::size_t logs = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto& [object, ref] = now[i];
    if (ref != before[i].second) return std::nullopt;
    if (ref.substr(0, kLogRefs.size()) != kLogRefs) {
      if (object != before[i].first) return std::nullopt;
      continue;
    }
    ++logs;
    // The object id goes on to git as a tip, so it must be a full one. The remembered tip must
    // equal the earlier listing's, or the gained part would be counted from the wrong place.
    auto found = remembered.find(ref);
    if (found == remembered.end() || text::trim(ref) != ref || !full_object_id(object) ||
        found->second->read.tip != before[i].first)
      return std::nullopt;
    const RememberedLog& log = *found->second;
    auto entry = verified.find(log.read.ref);
    if (entry == verified.end() || entry->second != log.verified || entry->second.notice) return std::nullopt;
    if (object != before[i].first) moved.emplace_back(&log, std::string(object));
  }
  // Each log listed was found in the memory above, so a different count means the memory holds a
  // log the listing lacks. With 3 listed and 4 remembered, the board is read in full.
  if (logs != memory->logs.size()) return std::nullopt;

  // The grown logs verified on from where the tips memory stands, each handing back only
  // what it gained.
  std::vector<GainedLog> grown;
  for (const auto& [log, tip] : moved) {
    auto gained = read_gained(git_, *tips_, log->read, log->verified, tip);
    if (!gained) return std::nullopt;
    grown.push_back(std::move(*gained));
  }
  // The cheaper way comes first: only the gained events are put onto the remembered board. When
  // that cannot be done, the rest of this method folds the remembered lines again, still without
  // reading the old part of the logs from git.
  if (auto folded = fold_grown(*memory, grown, listing, need)) return folded;

  // Every log folded then, in the listing's order: each log's remembered lines, and after
  // a grown log's what it gained.
  std::unordered_map<std::string_view, GainedLog*> grown_at;
  for (GainedLog& g : grown) grown_at.emplace(g.read.ref, &g);
  LogsRead out;
  for (const auto& [object, ref] : now) {
    if (ref.substr(0, kLogRefs.size()) != kLogRefs) continue;
    // at() finds its entry here, because the first loop returned for any log ref that was not
    // remembered.
    RememberedLog& log = *remembered.at(ref);
    if (!load_log_lines(*boards_folder_, dir_, log)) return std::nullopt;
    // The events view their lines, which their log keeps.
    auto bytes = std::make_shared<const std::string>(std::move(log.lines));
    std::vector<std::string_view> chunks;
    std::string_view rest = *bytes;
    std::vector<std::string> names;
    // Cuts the joined lines back into chunks by each chunk's line count. For "a\nb\nc\n" with
    // counts 2 and 1, `end` goes to 2 and then 4, giving "a\nb\n", and the rest "c\n" is the
    // second chunk. Too few lines, or bytes left over after the last chunk, mean the counts do not
    // fit the text, and the full read takes over.
    for (const ReadChunk& c : log.read.chunks) {
      std::size_t end = 0;
      for (uint64_t n = 0; n < c.lines; ++n) {
        end = rest.find('\n', end);
        if (end == std::string_view::npos) return std::nullopt;
        ++end;
      }
      chunks.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
      names.push_back(c.name);
    }
    if (!rest.empty()) return std::nullopt;
    auto events = chunk_events(log.read.ref, names, bytes, chunks);
    if (!events) return std::nullopt;
    for (LoggedEvent& e : *events) out.events.push_back(std::move(e));
    auto gained = grown_at.find(ref);
    if (gained == grown_at.end()) {
      out.logs.push_back(log.read);
      continue;
    }
    // The gained events follow the remembered ones of the same log, which keeps each log in the
    // order it was written. They are moved out, so `grown` is spent after this loop.
    for (LoggedEvent& e : gained->second->events) out.events.push_back(std::move(e));
    out.logs.push_back(std::move(gained->second->read));
  }
  return fold_logs(std::make_shared<const LogsRead>(std::move(out)), listing);
}

// Returns nothing only before its first write, so when it gives up, read_grown can go on with the
// same memory and grown logs, and what is on disk is as it was.
std::optional<BoardRead> GitProvider::fold_grown(const RememberedLogs& memory,
                                                 const std::vector<GainedLog>& grown,
                                                 const std::string& listing, BoardNeed need) {
  std::vector<LoggedEvent> gained;
  for (const GainedLog& g : grown) gained.insert(gained.end(), g.events.begin(), g.events.end());
  // The board is loaded by the memory's listing, not the current one, because it has to stand
  // exactly where the gained events begin.
  auto remembered_board = load_board(*boards_folder_, dir_, memory.listing, need);
  if (!remembered_board) return std::nullopt;
  auto folded = fold_onto(std::move(*remembered_board), gained);
  if (!folded) return std::nullopt;
  Board& board = *folded;
  // A task's remembered time gives way only to a later one. A task with no time yet starts from an
  // empty string and takes the gained time.
  for (const auto& [task, at] : activity_times(gained)) {
    std::string& latest = board.activity[task];
    if (at > latest) latest = at;
  }
  for (const LoggedEvent& e : gained)
    board.highest_counter = std::max(board.highest_counter.value_or(0), e.counter());

  // The memory moves on with the grown logs, each with the tips memory's entry it was
  // verified with now; a read that finds the tips memory elsewhere does not go on from it.
  RememberedLogs next;
  next.listing = listing;
  next.logs.reserve(memory.logs.size());
  std::unordered_map<std::string_view, const GainedLog*> grown_at;
  for (const GainedLog& g : grown) grown_at.emplace(g.read.ref, &g);
  std::unordered_map<std::string, std::string> appended;
  for (const RememberedLog& log : memory.logs) {
    // Every log is carried over, and those that grew are then overwritten with their new read and
    // verified entry. `appended` holds just the gained lines for each of them, by ref.
    next.logs.push_back(log);
    auto at = grown_at.find(log.read.ref);
    if (at == grown_at.end()) continue;
    RememberedLog& moved = next.logs.back();
    moved.read = at->second->read;
    moved.verified = at->second->verified;
    appended.emplace(moved.read.ref, at->second->lines);
  }
  save_remembered_logs(*boards_folder_, dir_, std::move(next), appended);
  logs_cache_ = LogsCache{};
  // A board loaded as a summary must not be saved as a whole one, or a later whole read would lack
  // the parts that were left out.
  if (need == BoardNeed::Whole) {
    save_board(*boards_folder_, dir_, listing, board);
  } else {
    // Only what the tasks gained is at hand: when it cannot be kept beside the remembered
    // board, the board of this listing is left to the next full read.
    (void)save_grown_board(*boards_folder_, dir_, memory.listing, listing, board);
  }
  static const auto kNoEvents = std::make_shared<const LogsRead>();
  board_ = std::make_shared<const Board>(std::move(board));
  board_whole_ = need == BoardNeed::Whole;
  folded_from_ = kNoEvents;
  board_listing_ = listing;
  return BoardRead{folded_from_, board_};
}

// Joins the board's tasks with the claims on them and keeps those the filter takes. Up to three
// questions run side by side: whether there is an origin, the claims, and the board on the calling
// thread.
TaskResult<std::vector<Task>> GitProvider::list_tasks(const ListFilter& filter) {
  // git says whether there is an origin while the refs are listed and the board is read.
  auto local = std::async(std::launch::async | std::launch::deferred, [this] { return local_claims(); });
  // The claims kept in this checkout are listed with the board's refs: they count when
  // there is no origin, which keeps them instead.
  std::string listing;
  // This must stay declared after `local`. The claims task uses `local` by reference, and on an
  // early return this future is destroyed first and waits for a running task, so `local` is still
  // there.
  std::future<TaskResult<std::vector<std::pair<std::string, ClaimBlob>>>> claims_read;
  {
    auto both = list_board_and_claim_refs(git_);
    if (!both) return err(signing_key_refusal(both.error()));
    listing = std::move(both->board);
    // Their blobs, or origin's claims, are read while the board is.
    claims_read = std::async(std::launch::async | std::launch::deferred,
                             [this, &local, here = std::move(both->claims)]()
                                 -> TaskResult<std::vector<std::pair<std::string, ClaimBlob>>> {
                               // A future's get() can be taken only once, so the answer about the
                               // origin is read here and nowhere else in this method.
                               auto no_origin = local.get();
                               if (!no_origin) return err(std::move(no_origin.error()));
                               auto claims = *no_origin ? listed_claims(git_, here) : all_claims(git_, false);
                               if (!claims)
                                 return err(claims_ask_error(git_, "read the claims on this project",
                                                             claims.error()));
                               return std::move(*claims);
                             });
  }
  auto read = read_listed_board(std::move(listing), BoardNeed::Summary);
  if (!read) return err(std::move(read.error()));
  const auto& activity = read->board->activity;
  // Set after the read, because read_listed_board clears it. A concerns call that follows then
  // speaks of the same board as this list, without another read.
  listed_board_ = read->board;
  auto claims = claims_read.get();
  if (!claims) return err(std::move(claims.error()));
  // The first claim of each name counts.
  std::unordered_map<std::string, const ClaimBlob*> by_name;
  for (const auto& [claimed, blob] : *claims) by_name.emplace(claimed, &blob);
  std::vector<Task> kept;
  for (const Task& t : read->board->tasks) {
    Task task = t;
    // The claims alone decide who holds a task here, so an assignee the board gives is dropped
    // even when no claim replaces it.
    task.assignee.reset();
    if (auto claimed = by_name.find(claim_name(task.id)); claimed != by_name.end())
      task.assignee = board_actor(*claimed->second);
    auto found = activity.find(task.id);
    // A task without recorded activity is judged by its creation time. The filter runs after the
    // assignee is set, since it is handed the finished task.
    std::string at = found != activity.end() ? found->second : task.created_at;
    if (task_matches_filter(filter, task, at)) kept.push_back(std::move(task));
  }
  return kept;
}

TaskResult<Task> GitProvider::show_task(const std::string& typed) {
  auto read = read_board(BoardNeed::Summary);
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  const auto& tasks = read->board->tasks;
  auto found = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == *id; });
  if (found == tasks.end()) return err(TaskError::missing("task " + *id));
  Task task = *found;
  auto local = local_claims();
  if (!local) return err(std::move(local.error()));
  auto claim = read_claim(git_, claim_name(*id), *local);
  if (!claim) return err(claims_ask_error(git_, "read who holds this task", claim.error()));
  // `claim` has two layers: an error when it could not be read, and an empty value when nobody
  // holds the task. Only the second leaves the task without an assignee.
  task.assignee.reset();
  if (*claim) task.assignee = board_actor(**claim);
  return task;
}

TaskResult<Actor> GitProvider::who() { return actor_for_id(actor_); }

TaskResult<std::vector<Note>> GitProvider::notes(const std::string& typed) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto found = read->board->notes_by_task.find(*id);
  // A task without notes answers with an empty list. An unknown id has already been turned away by
  // find_task.
  if (found == read->board->notes_by_task.end()) return std::vector<Note>{};
  return found->second.notes();
}

TaskResult<std::vector<Move>> GitProvider::moves(const std::string& typed) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  std::vector<Move> out;
  auto found = read->board->moves_by_task.find(*id);
  if (found == read->board->moves_by_task.end()) return out;
  for (const MoveRecord& m : found->second) out.push_back(Move{actor_for_id(m.by), m.reason, m.state});
  return out;
}

TaskResult<std::vector<Change>> GitProvider::changes(const std::string& typed) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto found = read->board->changes_by_task.find(*id);
  if (found == read->board->changes_by_task.end()) return std::vector<Change>{};
  return found->second;
}

TaskResult<ClaimHolder> GitProvider::claim_holder(const std::string& typed) {
  auto place = claim_place(typed, BoardNeed::Summary);
  if (!place) return err(std::move(place.error()));
  auto claim = read_claim(git_, claim_name(place->id), place->local);
  if (!claim) return err(claims_ask_error(git_, "read who holds this task", claim.error()));
  ClaimHolder holder{place->id, std::nullopt, std::nullopt};
  if (*claim) {
    holder.held_by = board_actor(**claim);
    holder.since = (*claim)->at;
  }
  return holder;
}

TaskResult<std::vector<Request>> GitProvider::requests(const std::string& typed) {
  auto read = read_board(BoardNeed::Summary);
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  return requests_of_task(read->board->request_order, *read->board, *id);
}

TaskResult<Standing> GitProvider::standing(const std::string& request) {
  auto read = read_board(BoardNeed::Summary);
  if (!read) return err(std::move(read.error()));
  // Checked here because board_standing would answer "no verdict" for a request that does not
  // exist.
  if (!read->board->requests.count(request))
    return err(TaskError::missing("review request " + request));
  return board_standing(*read->board, request);
}

// Tells the tips memory that the notices of the last concerns call were shown. concerns only
// gathers them, so this has to be called after it, once they have reached somebody.
void GitProvider::concerns_listed() { tips_->notices_shown(dir_, told_notices_); }

TaskResult<std::vector<Concern>> GitProvider::concerns() {
  // The board list_tasks left is used once. A second concerns call finds none and reads the board
  // afresh.
  std::shared_ptr<const Board> listed = std::move(listed_board_);
  listed_board_.reset();
  if (!listed) {
    auto read = read_board(BoardNeed::Summary);
    if (!read) return err(std::move(read.error()));
    listed = read->board;
  }
  const Board& board = *listed;
  std::vector<Concern> out;
  for (const std::string& t : board.unreadable_logs)
    out.push_back({std::nullopt,
                   "a member's whole log could not be read and nothing in it is on this board "
                   "— " + t});
  told_notices_ = board.rewritten_logs;
  for (const std::string& t : board.rewritten_logs)
    out.push_back({std::nullopt,
                   "a member's log was replaced rather than added to, so what is on this board "
                   "may be missing events somebody removed — " + t});
  for (const BoardObjection& o : board.objections) {
    std::string actor = o.event ? o.event->actor : std::string();
    auto message = concern_text(o.objection, actor);
    if (!message) continue;
    std::optional<std::string> about;
    // A blank task id on an event is treated as none, so the concern is about the board as a
    // whole.
    if (o.event && o.event->task && !text::is_blank(*o.event->task)) about = *o.event->task;
    out.push_back({std::move(about), std::move(*message)});
  }
  std::vector<std::string> unknown_machine;
  for (const auto& [id, entry] : board.actors) {
    // An id that does not split into its parts is passed over, not taken for one of an unknown
    // machine. The ids found are sorted below, so that the order does not follow the map's.
    if (split_actor_id(id) && actor_id_parts(id)[0] == "unknown") unknown_machine.push_back(id);
  }
  std::sort(unknown_machine.begin(), unknown_machine.end());
  for (const std::string& id : unknown_machine)
    out.push_back({std::nullopt,
                   "'" + id +
                       "' does not say which machine it is on — it was minted before ids did, "
                       "and nothing here can tell it from a member on another machine that also "
                       "does not. What it wrote still counts; what it cannot do is record a "
                       "verdict, and the session holding it is told how to renew it when it "
                       "tries"});
  // The requests in byte order of their ids, so that the answer does not depend on a map.
  std::vector<const RequestRecord*> requests;
  for (const auto& [id, record] : board.requests) requests.push_back(&record);
  std::sort(requests.begin(), requests.end(),
            [](const RequestRecord* a, const RequestRecord* b) { return a->id < b->id; });
  for (const RequestRecord* r : requests) {
    Standing s = board_standing(board, r->id);
    // board_standing says Unknown only for an unreadable or replaced log, whichever request it is
    // asked about. So this adds a concern for each request on the board when there is such a log,
    // and none otherwise.
    if (s.kind != Standing::Kind::Unknown) continue;
    out.push_back({r->task,
                   "nobody can say whether the change offered here was checked — a log could "
                   "not be read, and a verdict may be in it (" + s.why + ")"});
  }
  return out;
}

Supports GitProvider::supports() {
  Supports s;
  auto local = sys::no_origin(git_);
  // When git cannot say whether there is an origin, the answer is that offline work is not
  // supported.
  s.works_offline = local && *local;
  s.can_mark = true;
  s.can_relate_tasks = true;
  s.can_fetch_change = true;
  return s;
}

}  // namespace qmr
