// Offered changes, review requests and verdicts on a board kept in git. What makes a
// verdict count is decided when the board is folded; what is decided here is what may be
// written at all: nobody checks their own change, and a person does not check work done
// on their own computer.
#include <algorithm>

#include "core/git.h"
#include "core/provider/git/append.h"
#include "core/provider/git/provider_read.h"
#include "core/provider/git/seats.h"
#include "core/provider/git/sign.h"
#include "core/task/text_forms.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "core/sys/random.h"

namespace qmr {
namespace {

json::Value str(std::string s) { return json::make_string(std::move(s)); }


// `submit` and `record` both build their event body from these entries, so an offered change and a
// recorded one carry the same three keys and can be read the same way.
BodyEntries change_entries(const Change& change) {
  return {{"branch", str(change.branch)},
          {"commit", str(change.commit)},
          {"summary", str(change.summary)}};
}

TaskError no_request(const std::string& request) {
  return TaskError::missing("review request " + request);
}

// Event ids are 8 characters of lowercase base32; only such an id names a local ref.
bool request_id_form(std::string_view id) {
  // The digits 0, 1, 8 and 9 are outside the alphabet: "abcd2345" passes, while "abcd0189",
  // capitals and any other length fail.
  return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
         });
}

}  // namespace

// Gives the full id of a commit this checkout holds. The result is empty when the text is not
// shaped like a commit id, when git cannot resolve it, or when it resolves to something whose id
// does not begin with that text.
std::optional<std::string> commit_here(const sys::Git& git, std::string_view commit) {
  if (!looks_like_commit_id(commit)) return std::nullopt;
  // The suffix makes git peel to a commit, so the id of a tree or blob gives nothing. A tag
  // object's id peels to the commit it tags, whose own id is different, and the prefix check below
  // then turns it away.
  auto out = git.rev_parse(std::string(commit) + "^{commit}");
  if (!out || !*out) return std::nullopt;
  std::string full = std::move(**out);
  // A short id that is also a ref's name resolves to the ref; only the commit itself counts.
  if (full.size() < commit.size() || text::ascii_lower(commit) != full.substr(0, commit.size()))
    return std::nullopt;
  return full;
}

// Writes the offer as one event on the task, and that event's id becomes the id of the request.
// Nothing is pushed or fetched here; the branch and commit are stored as given.
TaskResult<Request> GitProvider::submit(const std::string& typed, const Change& change,
                                        const Actor& author, const std::optional<Actor>& asked) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  // `typed` may be only the start of an id. The event is recorded under the whole id found here,
  // so it stays unambiguous when later tasks share the prefix.
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  BodyEntries body = event_body(change_entries(change), author);
  if (asked) {
    body.emplace_back("asked_of", str(asked->id));
    // The role key is left out when the asked actor has none, so a missing key means no role
    // rather than an empty one.
    if (asked->role) body.emplace_back("asked_of_role", str(*asked->role));
  }
  auto recorded = record_event(EventKind::Id::ChangeSubmitted, *id, std::move(body));
  if (!recorded) return err(std::move(recorded.error()));
  return Request{*recorded, *id, change, asked};
}

// Notes a change on the task without asking for a review. The steps are those of `submit`, but the
// event is of another kind and its id is not handed back, since there is no request to refer to.
TaskResult<Unit> GitProvider::record(const std::string& typed, const Change& change,
                                     const Actor& author) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto id = find_task(read->board->tasks, typed);
  if (!id) return err(std::move(id.error()));
  auto recorded = record_event(EventKind::Id::ChangeRecorded, *id,
                               event_body(change_entries(change), author));
  if (!recorded) return err(std::move(recorded.error()));
  return Unit{};
}

TaskResult<Request> GitProvider::request(const std::string& request) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  // Unlike a task id, a request id has to be given whole: this is an exact lookup, and a prefix
  // finds nothing.
  auto found = read->board->requests.find(request);
  if (found == read->board->requests.end()) return err(no_request(request));
  return request_from_board(found->second);
}

// Checks who is asking first, then builds, signs and appends the event. The checks use the
// session's own id, `actor_`, and not `author`, which only goes into the event body.
TaskResult<Unit> GitProvider::verdict(const std::string& request, Verdict verdict,
                                      const std::string& text, const Actor& author) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  const Board& board = *read->board;
  auto found = board.requests.find(request);
  if (found == board.requests.end()) return err(no_request(request));
  const RequestRecord& record = found->second;

  // The machine part has to be known before the offerer is looked at, because the person rule
  // below compares machines and would mean nothing with an empty or "unknown" one.
  auto [machine, role] = actor_machine_role(actor_);
  if (machine.empty() || machine == "unknown")
    return err(TaskError::refused(
        "this session's id was minted before an id named the machine it is on, so nothing here "
        "can tell it from another session on this computer \u2014 it cannot record the verdict "
        "on request " + request + ". Delete 'qmr-actor-" + actor_id_parts(actor_)[1] +
        "' in the directory 'git rev-parse --absolute-git-dir' names in this checkout and run "
        "the command again: the id that replaces it names this machine."));
  if (auto offered = board.offered_by.find(request); offered != board.offered_by.end()) {
    const std::string& offerer = offered->second;
    // The offerer's role does not matter here, only its machine: studio-person-bbbbbbbb is refused
    // a change from studio-developer-aaaaaaaa, while studio-reviewer-cccccccc gets past this check
    // and meets the next one.
    if (role == "person" && actor_machine_role(offerer).first == machine)
      return err(TaskError::refused(
          "the change offered as request " + request +
          " was made on this computer, and a session in no role does not check work done here "
          "\u2014 record the verdict from a worktree that has a role, or from another computer"));
    // Both ids go through `seat_key` before they are compared, so this is a comparison of seats
    // and not of raw session ids.
    if (seat_key(offerer) == seat_key(actor_))
      return err(TaskError::coded(make_refusal(
          "the change offered as request " + request +
              " is your own \u2014 a verdict on it has to come from another member, and asking "
              "again will not change that",
          "task-not-your-own", {{"request", request}})));
  }

  // The one text is filed by the verdict: under "reasons" when changes are asked for, under
  // "findings" otherwise. Both keys are written each time, the unused one empty.
  const bool changes = verdict == Verdict::Changes;
  // The commit is taken from the request on the board, so the verdict stays tied to what was
  // offered even if the branch has moved since.
  BodyEntries body = event_body({{"request", str(record.id)},
                                 {"commit", str(record.commit)},
                                 {"verdict", str(std::string(verdict_name(verdict)))},
                                 {"reasons", str(changes ? text : "")},
                                 {"findings", str(changes ? "" : text)}},
                                author);

  // A verdict is signed before it is appended, so it takes record_event's steps itself.
  LogWriteLock lock = LogWriteLock::acquire(dir_, actor_);
  // The board is read again now that the lock is held. Another writer of this log may have
  // appended since the first read, and a counter worked out from that older board could already be
  // taken.
  auto latest = read_board();
  if (!latest) return err(std::move(latest.error()));
  auto counter = next_counter(*latest->board);
  if (!counter) return err(std::move(counter.error()));
  Event event = new_event(sys::random_id(), EventKind::Id::VerdictRecorded, actor_, *counter,
                          utc_time_text(now_), record.task, std::move(body));
  auto key = machine_signing_key(*keychain_);
  if (!key) return err(signing_key_refusal(key.error()));
  // The event is signed while its body has no "sig" entry, because a signature cannot cover
  // itself. Set every other field before this call; a later change to what was signed would no
  // longer match.
  auto sig = sign_event(event, *key);
  if (!sig) return err(signing_key_refusal(sig.error()));
  event.body["sig"] = str(std::move(*sig));
  // The lock is still held here and is let go only when the function returns, so the counter
  // chosen above and the append belong to one turn.
  auto appended = append_event(git_, actor_, event);
  if (!appended) return err(signing_key_refusal(appended.error()));
  return Unit{};
}

// Makes the offered commit available under a local ref of its own and leaves the working tree
// alone. Origin is asked only when the commit is not here already, and `arrived` tells the caller
// which of the two happened.
TaskResult<Fetched> GitProvider::fetch_change(const std::string& request) {
  auto read = read_board();
  if (!read) return err(std::move(read.error()));
  auto found = read->board->requests.find(request);
  if (found == read->board->requests.end()) return err(no_request(request));
  Request offered = request_from_board(found->second);
  const Change& change = offered.change;
  // Being on the board is not enough: the id came out of a log and is about to become part of a
  // ref name.
  if (!request_id_form(request))
    return err(TaskError::refused(quote_value(request) +
                                  " is not a request id this system makes, so no local ref is "
                                  "made for it"));
  Fetched fetched{change, "refs/changes/" + request, false};

  auto full = commit_here(git_, change.commit);
  if (!full) {
    auto local = sys::no_origin(git_);
    if (!local) return err(TaskError::ask_failed(std::move(local.error().message)));
    if (*local)
      return err(TaskError::refused(
          "this checkout has no origin, and it has not got the change either \u2014 branch " +
          one_line(change.branch) + " is on a machine nothing here can reach"));
    // The branch comes from the board: it reaches git only as a name git accepts.
    if (!valid_branch_name(change.branch))
      return err(TaskError::refused(quote_value(change.branch) + ", the branch request " + request +
                                    " names, is not a branch name git accepts, so it was not "
                                    "fetched \u2014 the change has to be offered again"));
    // The refspec has no destination, so it names no local branch to be written.
    auto pulled = logged(git_.fetch_refs("origin", {change.branch}));
    if (!pulled) return err(signing_key_refusal(pulled.error()));
    fetched.arrived = true;
    // The branch need not still end at the offered commit. It is enough that the commit came along
    // in the fetched history; if it did not, the refusal below says the branch has moved.
    full = commit_here(git_, change.commit);
  }
  if (!full)
    return err(TaskError::coded(make_refusal(
        "branch " + one_line(change.branch) + " does not carry " + one_line(change.commit) +
            ", which is what request " + request +
            " offered \u2014 the branch has moved, and the change has to be offered again",
        "task-branch-moved", {{"branch", change.branch}, {"request", request}})));
  // The ref points at the full id, not at the possibly short one from the board, and keeps the
  // commit reachable so that git's gc does not prune it.
  auto moved = logged(git_.set_ref(fetched.local_ref, *full));
  if (!moved) return err(signing_key_refusal(moved.error()));
  return fetched;
}

}  // namespace qmr
