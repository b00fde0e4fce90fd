/*
 * Applies one log event to the shared FoldState, or files an objection at the event's position in
 * the fold order. fold_event_kind picks the handler by kind; a handler typically finds the task,
 * checks the body members it needs, and only then changes the task's record. An event that is set
 * aside returns before that change, while some missing members are objected to and the event still
 * counts. Later events overwrite or reorder what earlier ones left, so events must arrive in
 * rising position order.
 */
#include "core/provider/git/fold_kinds.h"

#include <algorithm>

#include "core/provider/git/seats.h"
#include "core/text.h"

namespace qmr {
namespace {

using Tag = Objection::Tag;

// The member's text, or the empty text with a MissingField objection that leaves the
// event counting.
std::string needed_text(const LoggedEvent& l, const char* name, Position p, FoldState& s) {
  if (std::optional<std::string_view> t = body_text(l, name)) return std::string(*t);
  s.object(p, Tag::MissingField, name);
  return {};
}

// Files no objection, so a missing member and an empty one look the same to the caller.
std::string text_or_empty(const LoggedEvent& l, const char* name) {
  std::optional<std::string_view> t = body_text(l, name);
  return t ? std::string(*t) : std::string();
}

// Nothing but the exact text yes switches on. A missing member, or a text such as Yes or true,
// counts as off and so takes the mark or blocker away.
bool switched_on(const LoggedEvent& l) {
  std::optional<std::string_view> on = body_text(l, "on");
  return on && *on == "yes";
}

// Creates the record on first use, even for a task that has not been created yet. Handlers call it
// after their last refusal, so a refused event leaves no mention; fold_onto turns the mentions of
// an unknown task into objections.
TaskRecord& counted(FoldState& s, const std::string& task, Position p) {
  TaskRecord& record = s.task_records[task];
  record.mentions.push_back(p);
  return record;
}

// An event without all three members gets three objections at the same position and still yields a
// change, with empty texts.
Change change_of(const LoggedEvent& l, Position p, FoldState& s) {
  Change c;
  c.branch = needed_text(l, "branch", p, s);
  c.commit = needed_text(l, "commit", p, s);
  c.summary = needed_text(l, "summary", p, s);
  return c;
}

void task_created(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  auto existing = s.task_records.find(*task);
  // A record alone does not mean the task exists, since an earlier note or move may have made it;
  // created tells the two apart.
  if (existing != s.task_records.end() && existing->second.created) {
    s.object(p, Tag::CreatedTwice);
    return;
  }
  std::string title = needed_text(l, "title", p, s);
  TaskRecord& record = counted(s, *task, p);
  Task t;
  t.id = *task;
  t.reference = *task;
  t.title = std::move(title);
  t.description = text_or_empty(l, "description");
  t.author = event_author(l);
  t.created_at = std::string(l.at());
  t.state = TaskState::NotStarted;
  record.created = std::move(t);
  // Overrides a state set by events folded before the creation: a move to Done at position 2 is
  // lost to a creation at position 5. Notes, marks and moves gathered earlier stay.
  record.state = TaskState::NotStarted;
  s.created_order.push_back(*task);
}

void task_state(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  std::optional<std::string_view> text = body_text(l, "state");
  if (!text) return s.object(p, Tag::MissingField, "state");
  auto state = parse_state(*text);
  if (!state.ok()) return s.object(p, Tag::UnknownState, std::string(*text));
  // Keeps the latest position at which the task was moved to something other than done. In
  // fold_onto, with a reopening at position 5, a commit integrated at 3 is dropped and one at 8 is
  // kept.
  if (*state != TaskState::Done) s.reopened_at[*task] = p;
  TaskRecord& record = counted(s, *task, p);
  record.state = *state;
  record.moves.push_back(MoveRecord{std::string(l.at()), std::string(l.actor()), text_or_empty(l, "reason"), *state});
}

void note_added(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  std::optional<std::string_view> text = body_text(l, "text");
  // Unlike a state without its text, a note without one is still added, with an empty text beside
  // the objection.
  if (!text) s.object(p, Tag::MissingField, "text");
  TaskRecord& record = counted(s, *task, p);
  // The texts stay in the line read, the note keeping its log's bytes: not a copy of each.
  record.notes.push_back_viewed(event_author(l), l.at(), text.value_or(""), body_text(l, "commit"),
                                l.line_keeper());
}

void change_submitted(const LoggedEvent& l, Position p, ReadIndex r, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  // These objections were worked out over the whole list before the walk and are keyed by read
  // index, not by fold position. Returning here keeps a set-aside offer out of the requests and
  // the task's changes.
  if (auto shared = s.offer_objections.find(r); shared != s.offer_objections.end()) {
    s.pending_objections.emplace_back(p, shared->second);
    return;
  }
  Change change = change_of(l, p, s);
  // The event's id doubles as the request id. Repeated ids were set aside above, so the entries
  // below do not overwrite those of another offer.
  std::string id(l.id());
  s.offer_order.push_back(id);
  s.offer_position[id] = p;
  s.offered_by[id] = std::string(l.actor());

  // The texts are copied because the change itself is moved into the task's record at the end.
  RequestRecord request{id, *task, change.branch, change.commit, change.summary, {}, {}};
  std::optional<std::string_view> asked = body_text(l, "asked_of");
  // The role is read only when someone is asked by name; a role on its own is ignored.
  if (asked && !text::is_blank(*asked)) {
    request.asked_of = std::string(text::trim(*asked));
    std::optional<std::string_view> role = body_text(l, "asked_of_role");
    if (role && !text::is_blank(*role)) request.asked_of_role = std::string(text::trim(*role));
  }
  s.requests[id] = std::move(request);
  counted(s, *task, p).changes.push_back(std::move(change));
}

// Adds the change to the task but opens no request, so there is nothing here for a verdict to
// name.
void change_recorded(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  Change change = change_of(l, p, s);
  counted(s, *task, p).changes.push_back(std::move(change));
}

// The checks run in a fixed order and the first that fails files the only objection from this
// code. The signature is checked before any member of the verdict is used, and the task's record
// is left untouched.
void verdict_recorded(const LoggedEvent& logged, Position p, FoldState& s) {
  std::string by(logged.actor());
  auto actor = s.actors.find(by);
  // Without an announced actor there is no public key to check against, so the verdict counts as
  // unsigned.
  if (actor == s.actors.end()) return s.object(p, Tag::Unsigned);
  if (!verify_verdict_signature(logged, actor->second.public_key)) {
    return s.object(p, Tag::Unsigned);
  }
  std::string machine = actor_machine_role(by).first;
  if (machine.empty() || machine == "unknown") return s.object(p, Tag::NoMachine);
  std::optional<std::string_view> request = body_text(logged, "request");
  if (!request) return s.object(p, Tag::MissingField, "request");
  auto task = event_task(logged, p, s);
  if (!task) return;
  std::optional<std::string_view> commit = body_text(logged, "commit");
  if (!commit) return s.object(p, Tag::MissingField, "commit");
  std::optional<std::string_view> verdict_text = body_text(logged, "verdict");
  if (!verdict_text) return s.object(p, Tag::MissingField, "verdict");

  VerdictRecord v;
  if (*verdict_text == "changes") {
    std::string reasons = text_or_empty(logged, "reasons");
    // A request for changes must say why, while an approval may come without findings.
    if (text::is_blank(reasons)) return s.object(p, Tag::ChangesWithoutReasons);
    v.verdict = Verdict::Changes;
    v.text = std::move(reasons);
  } else if (*verdict_text == "approved") {
    v.verdict = Verdict::Approved;
    v.text = text_or_empty(logged, "findings");
  } else {
    return s.object(p, Tag::UnknownVerdict, std::string(*verdict_text));
  }
  v.request = *request;
  v.actor = std::move(by);
  v.at = std::string(logged.at());
  v.sig = verdict_sig_text(logged);
  v.position = p;
  v.task = std::move(*task);
  v.commit = *commit;
  // A request may gather several verdicts, kept in fold order. Whether the request exists and
  // matches the task is not checked here.
  s.verdicts[std::string(*request)].push_back(std::move(v));
}

void task_integrated(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  counted(s, *task, p).state = TaskState::Done;
  // The commit is optional: without it the task is still done and the integration is still
  // recorded, with no objection.
  if (std::optional<std::string_view> commit = body_text(l, "commit")) {
    s.integrated_commits[*task].emplace_back(p, *commit);
  }
  s.integrations[*task].push_back(p);
}

void task_marked(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  std::optional<std::string_view> text = body_text(l, "mark");
  if (!text) return s.object(p, Tag::MissingField, "mark");
  auto mark = parse_marking(*text);
  if (!mark.ok()) return s.object(p, Tag::UnknownMarking, std::string(*text));
  auto& marks = counted(s, *task, p).marks;
  // Removing before adding keeps a mark from appearing twice and puts a renewed one last: with A
  // and B held, switching A on gives B, A and switching it off gives B.
  std::erase(marks, *mark);
  if (switched_on(l)) marks.push_back(*mark);
}

void task_blocked(const LoggedEvent& l, Position p, FoldState& s) {
  auto task = event_task(l, p, s);
  if (!task) return;
  std::optional<std::string_view> blocker = body_text(l, "blocker");
  if (!blocker || text::is_blank(*blocker)) return s.object(p, Tag::MissingField, "blocker");
  // The blocker need not be a known task at this point; fold_onto drops blockers that are not on
  // the board, and the task itself.
  auto& blockers = counted(s, *task, p).blockers;
  std::erase(blockers, *blocker);
  if (switched_on(l)) blockers.push_back(std::string(*blocker));
}

// Adds no actor and no key: the tables were filled from the whole list before the walk. What
// remains is to object at the position of the announcement that broke a rule.
void actor_announced(const LoggedEvent& l, Position p, ReadIndex r, FoldState& s) {
  if (!body_text(l, "public_key")) return s.object(p, Tag::MissingField, "public_key");
  std::string actor(l.actor());
  // The table holds the read index of the first announcement with a differing key, and that one
  // alone gets this objection. Events of the actor read after it are stopped in walk before they
  // get here.
  if (auto k = s.rekeyed.find(actor); k != s.rekeyed.end() && k->second == r) {
    return s.object(p, Tag::SecondKey);
  }
  if (auto n = s.second_names.find(actor);
      n != s.second_names.end() && n->second.read_index == r) {
    return s.object(p, Tag::SecondName, n->second.first);
  }
}

}  // namespace

void fold_event_kind(const LoggedEvent& logged, Position position, ReadIndex read_index,
                     FoldState& state) {
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without a case.
  switch (logged.kind()) {
    case EventKind::Id::TaskCreated:
      return task_created(logged, position, state);
    case EventKind::Id::TaskState:
      return task_state(logged, position, state);
    case EventKind::Id::NoteAdded:
      return note_added(logged, position, state);
    case EventKind::Id::ChangeSubmitted:
      return change_submitted(logged, position, read_index, state);
    case EventKind::Id::ChangeRecorded:
      return change_recorded(logged, position, state);
    case EventKind::Id::VerdictRecorded:
      return verdict_recorded(logged, position, state);
    case EventKind::Id::TaskIntegrated:
      return task_integrated(logged, position, state);
    case EventKind::Id::TaskMarked:
      return task_marked(logged, position, state);
    case EventKind::Id::TaskBlocked:
      return task_blocked(logged, position, state);
    case EventKind::Id::Actor:
      return actor_announced(logged, position, read_index, state);
    case EventKind::Id::Other:
      break;
  }
  state.object(position, Tag::UnknownKind, std::string(logged.kind_text()));
}

}  // namespace qmr
