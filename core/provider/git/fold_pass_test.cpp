/*
 * Builds lists of events in memory, folds them into a board and compares that board, printed as
 * lines of text, with the lines a table expects. The builders write an event and its log line
 * together, with keys derived from actor ids, so a verdict verifies when its actor has announced
 * the key of the same generation. The table runner folds a case whole, again with its events read
 * back from their lines, and once more cut in two at each position, where the later part goes onto
 * the board of the earlier one. Order comes from counters and list positions, so a case must
 * choose both with care.
 */
#include "core/provider/git/fold_pass.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/provider/git/sign.h"
#include "tests/support/event_lines.h"

namespace qmr {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Events built here share this time text unless a test changes it, so equal counters are settled
// by actor id and then event id.
constexpr const char* kAt = "2024-05-01T10:00:00Z";

// Every actor's key is made from its id, so that a test can sign for it and announce it.
SigningKey key_of(const std::string& actor, int generation = 0) {
  // Hashing "actor#generation" fills the 32 seed bytes, and the same input gives the same key on
  // each call. So announce and verdict agree on a key without sharing any state, while generation
  // 1 gives an actor a second, different key.
  std::array<unsigned char, 32> seed{};
  std::string input = actor + "#" + std::to_string(generation);
  crypto_generichash(seed.data(), seed.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  return SigningKey::from_seed(seed);
}

// One event read from its own actor's log; the event id is "e" and the counter unless given.
LoggedEvent ev(std::string_view kind, const std::string& actor, uint64_t counter,
               std::optional<std::string> task, const Fields& fields = {}, std::string id = {}) {
  // Values go in as JSON strings, which is all Fields can hold. A member of another type, such as
  // null, is put in afterwards with with().
  std::vector<std::pair<std::string, json::Value>> body;
  for (const auto& [name, value] : fields) body.emplace_back(name, json::make_string(value));
  // Counter 10 gives "e10", the id the expected objections end with. An offer passes its request
  // name here instead, so a request and the event that made it have one id.
  if (id.empty()) id = "e" + std::to_string(counter);
  Event event = new_event(std::move(id), EventKind::from_text(kind), actor, counter, kAt,
                          std::move(task), std::move(body));
  // The line is written from the finished event, so the two say the same. as_read needs this: it
  // replaces an event by its line only where both agree.
  std::string_view line = testing::kept_line(write_event_json(event));
  return LoggedEvent(std::move(event), line,
                     std::make_shared<const EventLog>(EventLog{"refs/qmr/log/" + actor, actor, {}}));
}

// The same event changed by `change`, its line written again.
template <class Change>
LoggedEvent changed(const LoggedEvent& e, Change change) {
  // Works on a copy, so the event passed in keeps its fields and its line. A signature already in
  // the body is not made again; a signed event changed here carries the old one.
  Event event = whole_event(e);
  change(event);
  std::string_view line = testing::kept_line(write_event_json(event));
  return LoggedEvent(std::move(event), line, e.log);
}

// The same event with one body member set to any JSON value.
LoggedEvent with(const LoggedEvent& e, const std::string& name, json::Value value) {
  return changed(e, [&](Event& event) { event.body[name] = std::move(value); });
}

// Changes the log alone, not the event's actor. With another actor's id this makes an event
// standing in a foreign log; with no actor it makes one read from a ref that is not an actor's
// log. A new EventLog is made because the old one is const and may be shared.
LoggedEvent in_log(LoggedEvent e, std::optional<std::string> log_actor, std::string ref) {
  e.log = std::make_shared<const EventLog>(EventLog{std::move(ref), std::move(log_actor), {}});
  return e;
}

// An announcement belongs to no task. Announcing generation 0 twice repeats one key; announcing
// generation 1 after it is a second key, which rekeys the actor.
LoggedEvent announce(const std::string& actor, uint64_t counter, int generation = 0) {
  return ev("actor", actor, counter, std::nullopt,
            {{"public_key", hex_lower(key_of(actor, generation).public_key())}});
}

// A verdict signed by its actor's key (of the given generation), stored as the appender
// stores it: "sig" as the line's last member.
LoggedEvent verdict(const std::string& actor, uint64_t counter, std::optional<std::string> task,
                    Fields fields, int generation = 0) {
  LoggedEvent e = ev("verdict-recorded", actor, counter, std::move(task), fields);
  Event event = whole_event(e);
  // Signed before "sig" enters the body, so the signature is made over an event without it. The
  // order matters: the signature cannot cover itself.
  std::string sig = *sign_event(event, key_of(actor, generation));
  event.body["sig"] = json::make_string(sig);
  std::string line = *event_line(event);
  // Drops the closing brace so that "sig" can be written after the last member; the text added
  // below closes the object again.
  line.pop_back();
  std::string_view stored = testing::kept_line(line + ",\"sig\":\"" + sig + "\"}");
  return LoggedEvent(std::move(event), stored, e.log);
}

// The findings become the text of the standing verdict, so the default shows up in a digest as
// "stands r1 approved 'ok' by ...". One test also looks for "ok" in the line to change it.
LoggedEvent approve(const std::string& actor, uint64_t counter, const std::string& task,
                    const std::string& request, const std::string& commit,
                    const std::string& findings = "ok") {
  return verdict(
      actor, counter, task,
      {{"request", request}, {"commit", commit}, {"verdict", "approved"}, {"findings", findings}});
}

// The default title is what most expected task lines show; a test gives its own when it must tell
// two creations apart.
LoggedEvent create(const std::string& actor, uint64_t counter, const std::string& task,
                   const std::string& title = "Title") {
  return ev("task-created", actor, counter, task, {{"title", title}});
}

// `request` is passed as the event id, and it is the name a verdict gives in its "request" member.
// Two offers with one `request` therefore claim the same name.
LoggedEvent offer(const std::string& actor, uint64_t counter, const std::string& task,
                  const std::string& request, const std::string& commit = "c1") {
  return ev("change-submitted", actor, counter, task,
            {{"branch", "b"}, {"commit", commit}, {"summary", "s"}}, request);
}

// digest picks a name by the tag's numeric value, so this list must keep the order and length of
// the tag's enum. A tag added in the middle there needs its name at the same place here, or later
// objections print under the wrong name.
const char* const kTagNames[] = {"NoTask",
                                 "UnknownTask",
                                 "CreatedTwice",
                                 "OfferedTwice",
                                 "SharedOfferName",
                                 "ForeignLog",
                                 "NotALog",
                                 "WrongTask",
                                 "WrongCommit",
                                 "UnreadableLog",
                                 "MissingField",
                                 "UnknownState",
                                 "UnknownMarking",
                                 "UnknownVerdict",
                                 "ChangesWithoutReasons",
                                 "UnknownRequest",
                                 "AfterIntegration",
                                 "NoMachine",
                                 "PersonSameMachine",
                                 "OwnChange",
                                 "Unsigned",
                                 "SecondKey",
                                 "SecondName",
                                 "AfterRekey",
                                 "UnknownKind"};

// The comma goes in before an item when something is already there, so {"c3", "c4"} gives "c3,c4"
// and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// The board as lines a table can spell out: tasks with what belongs to them, requests and
// the verdicts that stand, then every objection with the id of its event.
std::vector<std::string> digest(const Board& b) {
  std::vector<std::string> out;
  for (const Task& t : b.tasks) {
    std::vector<std::string> marks;
    for (Marking m : t.marks) marks.emplace_back(marking_name(m));
    std::string line = "task " + t.id + " '" + t.title + "' " + std::string(state_name(t.state));
    if (!t.description.empty()) line += " desc='" + t.description + "'";
    // The author is left out when it is the usual one, which keeps the tables short. An author
    // without a role differs from "developer" too and prints a dash, as in "by alice/-".
    if (t.author.id != "m1-developer-a" || t.author.role != "developer") {
      line += " by " + t.author.id + "/" + t.author.role.value_or("-");
    }
    if (!marks.empty()) line += " marks=" + joined(marks);
    if (!t.blocked_by.empty()) line += " blocked=" + joined(t.blocked_by);
    out.push_back(line);
    // The tables are looked up through the board's tasks, so anything kept under an id that is not
    // a task does not print here. whole_digest prints the integrated commits of such ids itself.
    if (auto it = b.notes_by_task.find(t.id); it != b.notes_by_task.end()) {
      for (const Note& n : it->second) {
        out.push_back("note " + t.id + " '" + n.text + "' by " + n.author.id + "/" +
                      n.author.role.value_or("-") + (n.about ? " about " + *n.about : ""));
      }
    }
    if (auto it = b.moves_by_task.find(t.id); it != b.moves_by_task.end()) {
      for (const MoveRecord& m : it->second) {
        out.push_back("move " + t.id + " " + std::string(state_name(m.state)) + " by " + m.by +
                      (m.reason.empty() ? "" : " '" + m.reason + "'"));
      }
    }
    if (auto it = b.changes_by_task.find(t.id); it != b.changes_by_task.end()) {
      for (const Change& c : it->second) {
        out.push_back("change " + t.id + " " + c.branch + " " + c.commit + " '" + c.summary + "'");
      }
    }
    if (auto it = b.integrated_by_task.find(t.id); it != b.integrated_by_task.end()) {
      out.push_back("integrated " + t.id + " " + joined(it->second));
    }
  }
  // The order list, the offering actors and the requests must cover the same ids. The sizes are
  // compared first, and at() below throws for an id that is in one and not in another.
  EXPECT_EQ(b.request_order.size(), b.requests.size());
  EXPECT_EQ(b.offered_by.size(), b.requests.size());
  for (const std::string& id : b.request_order) {
    const RequestRecord& r = b.requests.at(id);
    std::string line =
        "request " + id + " " + r.task + " " + r.commit + " by " + b.offered_by.at(id);
    // The role prints with the name it belongs to. An offer whose asked_of is blank shows neither,
    // even when it names a role.
    if (r.asked_of) line += " asked " + *r.asked_of + "/" + r.asked_of_role.value_or("-");
    out.push_back(line);
    if (auto it = b.standing_verdicts.find(id); it != b.standing_verdicts.end()) {
      const StandingVerdict& v = it->second;
      out.push_back("stands " + id + " " + std::string(verdict_name(v.verdict)) + " '" + v.text +
                    "' by " + v.actor);
    }
  }
  for (const BoardObjection& o : b.objections) {
    // The payload is printed in brackets when there is one, and the event id when the objection
    // has an event: "WrongCommit(c1) e10". An objection to an unreadable log has no event and ends
    // after the bracket.
    std::string line = kTagNames[static_cast<int>(o.objection.tag)];
    if (!o.objection.payload.empty()) line += "(" + o.objection.payload + ")";
    if (o.event) line += " " + o.event->id;
    out.push_back(line);
  }
  for (const auto& m : b.unreadable_logs) out.push_back("unreadable " + m);
  for (const auto& m : b.rewritten_logs) out.push_back("rewritten " + m);
  return out;
}

// `events` stand in read order, which may differ from the fold order. `board` is the whole digest,
// so an objection or line the case does not expect makes it fail as surely as a missing one.
struct FoldCase {
  std::string name;
  std::vector<LoggedEvent> events;
  std::vector<std::string> board;
};

// The events as a read of their logs keeps them: a plain line read from the line alone.
// An event that was made to differ from its line is left as it is.
std::vector<LoggedEvent> as_read(std::vector<LoggedEvent> events) {
  for (LoggedEvent& e : events) {
    auto strict = parse_event(e.line);
    auto head = parse_plain_head(e.line);
    // Skipped when the line does not parse, has no plain head, or says something else than the
    // event. The verdict changed after signing is such a case: its event says "ok" and its line
    // "OK", and rebuilding it from the line would lose that difference.
    if (!head || !strict || write_event_json(*strict) != write_event_json(whole_event(e))) continue;
    // From here the event holds its head alone, so the fold has to find the body members in the
    // line.
    e = LoggedEvent(*head, e.line, e.log);
  }
  return events;
}

// All of a board a later fold onto it must keep: the digest, the events set aside, the
// commits of every task id and where the fold stopped.
std::vector<std::string> whole_digest(const Board& b) {
  // The digest names a set-aside event by its id, which two different events can share. Here the
  // whole event is written out, so a board that kept the wrong one, or half of one, is noticed.
  std::vector<std::string> out = digest(b);
  for (const BoardObjection& o : b.objections)
    out.push_back(o.event ? write_event_json(*o.event) : "no event");
  std::vector<std::string> integrated;
  for (const auto& [task, commits] : b.integrated_by_task)
    integrated.push_back("integrated " + task + " " + joined(commits));
  // Sorted so that the comparison does not depend on the order in which the table is walked, which
  // need not be the same for a board made in one fold and one made in two.
  std::sort(integrated.begin(), integrated.end());
  out.insert(out.end(), integrated.begin(), integrated.end());
  if (b.last_folded)
    out.push_back("last " + std::to_string(b.last_folded->counter) + " " + b.last_folded->at +
                  " " + b.last_folded->actor + " " + b.last_folded->id);
  out.push_back("rekeyed " + joined(b.rekeyed));
  return out;
}

// The events from `split` on folded onto the board of those before it: none, or the board
// of all of them. Whether it folded.
bool folds_onto(const std::vector<LoggedEvent>& events, std::size_t split, const std::string& name) {
  // Both parts keep the read order. A split of 0 folds everything onto the board of no events.
  std::vector<LoggedEvent> before(events.begin(), events.begin() + split);
  std::vector<LoggedEvent> gained(events.begin() + split, events.end());
  // The gained events go in as read from their lines, while the earlier ones go in whole, so this
  // also tests bodies that are read late. Getting no board is not a failure here: the caller
  // decides whether it may happen.
  auto onto = fold_onto(fold_events(LogsRead{before, {}, {}, {}}), as_read(gained));
  if (onto) {
    EXPECT_EQ(whole_digest(*onto), whole_digest(fold_events(LogsRead{events, {}, {}, {}})))
        << name << ", the events from " << split << " on folded onto the others";
  }
  return onto.has_value();
}

void check(const std::vector<FoldCase>& cases) {
  for (const FoldCase& c : cases) {
    // The result is dropped on purpose. Many cases hold creations, offers or verdicts, for which
    // fold_onto may give none; what must not happen is a board that differs from the whole fold's,
    // and folds_onto reports that itself.
    for (std::size_t split = 0; split < c.events.size(); ++split) folds_onto(c.events, split, c.name);
    Board board = fold_events(LogsRead{c.events, {}, {}, {}});
    EXPECT_EQ(digest(board), c.board) << c.name;
    Board read = fold_events(LogsRead{as_read(c.events), {}, {}, {}});
    EXPECT_EQ(digest(read), c.board) << c.name << ", as read";
    // An assertion that stops, because the loop below uses one index for both lists. As it returns
    // from this function, the cases after a failing one are not run.
    ASSERT_EQ(read.objections.size(), board.objections.size()) << c.name;
    for (std::size_t i = 0; i < board.objections.size(); ++i) {
      if (!board.objections[i].event) continue;
      ASSERT_TRUE(read.objections[i].event) << c.name;
      // A set-aside event must come back whole even where the fold was given just its head and
      // line, so the body is compared here too; the digest shows no more than its id.
      EXPECT_EQ(write_event_json(*read.objections[i].event), write_event_json(*board.objections[i].event))
          << c.name;
    }
  }
}

// The parts of an id count: "m1-developer-a" is read as machine m1 and role developer. The first
// two actors offer changes from different machines, and the reviewer sits on the second one's
// machine, so it may answer the first without sharing machine or role.
const std::string dev = "m1-developer-a";
const std::string dev2 = "m2-developer-d";
const std::string rev = "m2-reviewer-c";

// Apart from the first event they all have counter 2, so the later keys get to decide. Event 4
// precedes 3 because "e1" sorts before "e2" when counter, time and actor are equal. Events 4 and 5
// are tried both ways, since a sort needs an order in which neither of two equal elements comes
// first.
TEST(FoldOrder, CounterThenTimeThenActorThenId) {
  auto at = [](const LoggedEvent& e, std::string t) {
    return changed(e, [&](Event& event) { event.at = std::move(t); });
  };
  std::vector<LoggedEvent> events = {
      ev("note-added", "m1-a-x", 10, "t"),                             // 0
      ev("note-added", "m1-a-x", 2, "t"),                              // 1
      at(ev("note-added", "m1-a-x", 2, "t"), "2024-05-01T09:00:00Z"),  // 2
      ev("note-added", "m1-a-w", 2, "t"),                              // 3
      ev("note-added", "m1-a-w", 2, "t", {}, "e1"),                    // 4
      ev("note-added", "m1-a-w", 2, "t", {}, "e1"),                    // 5
  };
  EXPECT_TRUE(event_order(events, 1, 0));  // 2 before 10: numbers, not texts
  EXPECT_FALSE(event_order(events, 0, 1));
  EXPECT_TRUE(event_order(events, 2, 1));   // earlier time first
  EXPECT_TRUE(event_order(events, 3, 1));   // then the actor id
  EXPECT_TRUE(event_order(events, 4, 3));   // then the event id
  EXPECT_FALSE(event_order(events, 4, 5));  // equal in all four: neither comes first
  EXPECT_FALSE(event_order(events, 5, 4));
}

// In the first case the read order is 10, 1, 2 and the fold order 1, 2, 10, so "done" wins;
// compared as texts, 2 would come last and leave "paused". Two notes with the same id both count,
// which shows that duplicates are not dropped. A move folded before its task's creation is no
// objection, so the creation is known ahead of the fold's place in the order.
TEST(Fold, FoldOrderDecidesTheLastWord) {
  check({
      {"moves in counter order, whatever the read order",
       {ev("task-state", dev, 10, "t1", {{"state", "done"}}), create(dev, 1, "t1"),
        ev("task-state", rev, 2, "t1", {{"state", "paused"}})},
       {"task t1 'Title' done", "move t1 paused by m2-reviewer-c",
        "move t1 done by m1-developer-a"}},
      {"equal events keep their read order",
       {create(dev, 1, "t1"), ev("note-added", dev, 2, "t1", {{"text", "x"}}, "n"),
        ev("note-added", dev, 2, "t1", {{"text", "y"}}, "n")},
       {"task t1 'Title' not-started", "note t1 'x' by m1-developer-a/developer",
        "note t1 'y' by m1-developer-a/developer"}},
      {"a move before the creation is kept, but creation sets not-started",
       {ev("task-state", dev, 1, "t1", {{"state", "in-progress"}}), create(dev, 2, "t1")},
       {"task t1 'Title' not-started", "move t1 in-progress by m1-developer-a"}},
      {"no events", {}, {}},
  });
}

// A missing member does not always lose the event: a note without text is kept empty and objected
// to, while a state event without a state records no move. Setting a mark or blocker again moves
// it to the end, so released, report-wanted, released gives report-wanted, released. A blocker
// that is the task itself, unknown, or " t2" with its space is passed over without an objection; a
// blank one is a missing field. A verdict on a task nobody created meets UnknownRequest, because
// the offer made no request.
TEST(Fold, TasksNotesMarksAndBlockers) {
  check({
      {"second creation is set aside, the first title stays",
       {create(dev, 1, "t1", "First"), create(rev, 2, "t1", "Second")},
       {"task t1 'First' not-started", "CreatedTwice e2"}},
      {"creation without a title still counts",
       {ev("task-created", dev, 1, "t1", {{"description", "d"}})},
       {"task t1 '' not-started desc='d'", "MissingField(title) e1"}},
      {"author members and trimmed task ids",
       {ev("task-created", dev, 1, " t1 ",
           {{"title", "T"}, {"author", " alice "}, {"author_role", " "}}),
        ev("note-added", dev, 2, "t1",
           {{"author", "bob"}, {"author_role", "tester"}, {"commit", "abc"}}),
        ev("note-added", dev, 3, "\t", {{"text", "lost"}})},
       {"task t1 'T' not-started by alice/-", "note t1 '' by bob/tester about abc",
        "MissingField(text) e2", "NoTask e3"}},
      {"state rules",
       {create(dev, 1, "t1"), ev("task-state", dev, 2, "t1", {{"state", "Done"}}),
        ev("task-state", dev, 3, "t1"),
        ev("task-state", dev, 4, "t1", {{"state", "in-progress"}, {"reason", "go"}})},
       {"task t1 'Title' in-progress", "move t1 in-progress by m1-developer-a 'go'",
        "UnknownState(Done) e2", "MissingField(state) e3"}},
      {"marks: last set order; missing on switches off",
       {create(dev, 1, "t1"),
        ev("task-marked", dev, 2, "t1", {{"mark", "released"}, {"on", "yes"}}),
        ev("task-marked", dev, 3, "t1", {{"mark", "report-wanted"}, {"on", "yes"}}),
        ev("task-marked", dev, 4, "t1", {{"mark", "released"}, {"on", "yes"}}),
        create(dev, 5, "t2"),
        ev("task-marked", dev, 6, "t2", {{"mark", "released"}, {"on", "yes"}}),
        ev("task-marked", dev, 7, "t2", {{"mark", "released"}}),
        ev("task-marked", dev, 8, "t2", {{"mark", "Released"}, {"on", "yes"}}),
        ev("task-marked", dev, 9, "t2", {{"on", "yes"}})},
       {"task t1 'Title' not-started marks=report-wanted,released", "task t2 'Title' not-started",
        "UnknownMarking(Released) e8", "MissingField(mark) e9"}},
      {"blockers: only tasks on the board, not itself, untrimmed",
       {create(dev, 1, "t1"), create(dev, 2, "t2"), create(dev, 3, "t3"),
        ev("task-blocked", dev, 4, "t1", {{"blocker", "t3"}, {"on", "yes"}}),
        ev("task-blocked", dev, 5, "t1", {{"blocker", "t1"}, {"on", "yes"}}),
        ev("task-blocked", dev, 6, "t1", {{"blocker", "gone"}, {"on", "yes"}}),
        ev("task-blocked", dev, 7, "t1", {{"blocker", " t2"}, {"on", "yes"}}),
        ev("task-blocked", dev, 8, "t1", {{"blocker", "t2"}, {"on", "yes"}}),
        ev("task-blocked", dev, 9, "t1", {{"blocker", "t3"}, {"on", "yes"}}),
        ev("task-blocked", dev, 10, "t1", {{"blocker", "  "}, {"on", "yes"}}),
        ev("task-blocked", dev, 11, "t2", {{"blocker", "t3"}, {"on", "yes"}}),
        ev("task-blocked", dev, 12, "t2", {{"blocker", "t3"}, {"on", "no"}})},
       {"task t1 'Title' not-started blocked=t2,t3", "task t2 'Title' not-started",
        "task t3 'Title' not-started", "MissingField(blocker) e10"}},
      {"events on a task nobody created",
       {ev("note-added", dev, 1, "tx", {{"text", "a"}}), offer(dev, 2, "tx", "r1"),
        ev("task-state", dev, 3, "tx", {{"state", "done"}}), approve(rev, 4, "tx", "r1", "c1"),
        announce(rev, 0)},
       {"UnknownTask(tx) e1", "UnknownTask(tx) r1", "UnknownTask(tx) e3", "UnknownRequest(r1) e4"}},
      {"log checks and unknown kinds",
       {create(dev, 1, "t1"), in_log(ev("note-added", dev, 2, "t1"), rev, "refs/qmr/log/" + rev),
        in_log(ev("note-added", dev, 3, "t1"), std::nullopt, "refs/qmr/log/Bad"),
        ev("task-archived", dev, 4, "t1"), ev("", dev, 5, "t1")},
       {"task t1 'Title' not-started", "ForeignLog(m2-reviewer-c) e2",
        "NotALog(refs/qmr/log/Bad) e3", "UnknownKind(task-archived) e4", "UnknownKind e5"}},
      {"a body member that is not a string counts as missing",
       {with(create(dev, 1, "t1"), "title", json::make_null())},
       {"task t1 '' not-started", "MissingField(title) e1"}},
  });
}

// Integration sets a task to done without recording a move, as t2 shows. Commit c1 is gone after
// t1 went back to in-progress, so c2 stands alone. An integration that names no commit, e8, adds
// nothing and is not objected to.
TEST(Fold, IntegratedCommitsSinceTheLastReopening) {
  check({
      {"reopened in between",
       {create(dev, 1, "t1"), ev("task-integrated", dev, 2, "t1", {{"commit", "c1"}}),
        ev("task-state", dev, 3, "t1", {{"state", "in-progress"}}),
        ev("task-state", dev, 4, "t1", {{"state", "done"}}),
        ev("task-integrated", dev, 5, "t1", {{"commit", "c2"}}), create(dev, 6, "t2"),
        ev("task-integrated", dev, 7, "t2", {{"commit", "c3"}}),
        ev("task-integrated", dev, 8, "t2"),
        ev("task-integrated", dev, 9, "t2", {{"commit", "c4"}})},
       {"task t1 'Title' done", "move t1 in-progress by m1-developer-a",
        "move t1 done by m1-developer-a", "integrated t1 c2", "task t2 'Title' done",
        "integrated t2 c3,c4"}},
  });
}

// For one actor's repeated offers the read order decides: c1 was read first and wins, although its
// counter 3 folds after counter 2. When two actors use one name, none of their offers counts,
// whichever came first, and the objection lists both ids sorted. An offer in a foreign log is not
// counted among the sharers, but one set aside for its blank task is.
TEST(Fold, ChangeOffers) {
  check({
      {"missing members still make the request; asked-of trimmed",
       {create(dev, 1, "t1"),
        ev("change-submitted", dev, 2, "t1",
           {{"branch", "b"},
            {"summary", "s"},
            {"asked_of", " m2-reviewer-x "},
            {"asked_of_role", "reviewer"}},
           "r1"),
        ev("change-submitted", dev, 3, "t1",
           {{"branch", "b"},
            {"commit", "c"},
            {"summary", "s"},
            {"asked_of", " "},
            {"asked_of_role", "reviewer"}},
           "r2"),
        ev("change-recorded", dev, 4, "t1", {{"commit", "c9"}})},
       {"task t1 'Title' not-started", "change t1 b  's'", "change t1 b c 's'", "change t1  c9 ''",
        "request r1 t1  by m1-developer-a asked m2-reviewer-x/reviewer",
        "request r2 t1 c by m1-developer-a", "MissingField(commit) r1", "MissingField(branch) e4",
        "MissingField(summary) e4"}},
      {"one actor offering under one id twice: the first in read order counts",
       {create(dev, 1, "t1"), offer(dev, 3, "t1", "r1", "c1"), offer(dev, 2, "t1", "r1", "c2")},
       {"task t1 'Title' not-started", "change t1 b c1 's'", "request r1 t1 c1 by m1-developer-a",
        "OfferedTwice r1"}},
      {"two actors under one id: none counts",
       {create(dev, 1, "t1"), offer(dev2, 2, "t1", "r1"), offer(dev, 3, "t1", "r1"),
        offer(dev, 4, "t1", "r1"), in_log(offer(rev, 5, "t1", "r1"), dev, "refs/qmr/log/" + dev)},
       {"task t1 'Title' not-started", "SharedOfferName(m1-developer-a, m2-developer-d) r1",
        "SharedOfferName(m1-developer-a, m2-developer-d) r1",
        "SharedOfferName(m1-developer-a, m2-developer-d) r1", "ForeignLog(m1-developer-a) r1"}},
      {"an offer set aside for another reason still shares its name",
       {create(dev, 1, "t1"), offer(dev2, 2, " ", "r1"), offer(dev, 3, "t1", "r1")},
       {"task t1 'Title' not-started", "NoTask r1",
        "SharedOfferName(m1-developer-a, m2-developer-d) r1"}},
  });
}

TEST(Fold, ActorsRekeyedAndSecondNamed) {
  // K1, K2, K1 again: the second key is objected to, and everything after it.
  std::vector<LoggedEvent> rekey = {
      create(dev, 1, "t1"),
      announce(dev, 2),
      ev("note-added", dev, 3, "t1", {{"text", "a"}}),
      announce(dev, 4),
      announce(dev, 5, 1),
      ev("note-added", dev, 6, "t1", {{"text", "b"}}),
      announce(dev, 7),
      with(ev("actor", rev, 8, std::nullopt), "public_key", json::make_null())};
  auto id = [](const LoggedEvent& e, std::string id) {
    return changed(e, [&](Event& event) { event.id = std::move(id); });
  };
  // The ids are replaced so that the expected objections can name these announcements; by their
  // counters they would read e4, e5 and e7.
  rekey[3] = id(rekey[3], "same-key-again");
  rekey[4] = id(rekey[4], "second-key");
  rekey[6] = id(rekey[6], "first-key-again");
  ActorTable table = build_actor_table(rekey);
  EXPECT_EQ(table.actors.size(), 1u);
  EXPECT_EQ(table.actors.at(dev),
            (ActorEntry{hex_lower(key_of(dev).public_key()), "m1", "developer"}));
  // The value is the read index of the second key, not its counter: index 3 repeats the first key
  // and changes nothing, index 4 brings the new one. Returning to the first key at index 6 does
  // not move it.
  EXPECT_EQ(table.rekeyed, (std::unordered_map<std::string, ReadIndex>{{dev, 4}}));
  EXPECT_TRUE(table.second_names.empty());

  // A note that folds before the second key but was written after it in the log.
  auto late = ev("note-added", dev, 3, "t1", {{"text", "late"}}, "late");
  // The late note has counter 3 and folds before the second key's 5, but its read index is 8, past
  // the rekey at 4. It is set aside, so the cut follows the log's order, while the objections are
  // still listed in fold order.
  auto rekey_then_late = rekey;
  rekey_then_late.push_back(late);

  check({
      {"rekeyed",
       rekey_then_late,
       {"task t1 'Title' not-started", "note t1 'a' by m1-developer-a/developer", "AfterRekey late",
        "SecondKey second-key", "AfterRekey e6", "AfterRekey first-key-again",
        "MissingField(public_key) e8"}},
      {"second names of one seat",
       {announce("m1-reviewer-a", 1), announce("m1-reviewer-b", 2), announce("m1-reviewer-b", 3),
        announce("m1-reviewer-c", 4), announce("unknown-reviewer-a", 5),
        announce("unknown-reviewer-b", 6)},
       {"SecondName(m1-reviewer-a) e2", "SecondName(m1-reviewer-a) e4"}},
  });

  // The first announcement stands in another actor's log and does not count; otherwise
  // m1-reviewer-b would have kept the machine m1 from its id instead of the announced "studio".
  // That name does not free the seat either: m1-reviewer-a, at index 2, still meets an occupied
  // one.
  ActorTable seats = build_actor_table(
      {in_log(announce("m1-reviewer-b", 1), "m1-reviewer-a", "refs/qmr/log/m1-reviewer-a"),
       with(announce("m1-reviewer-b", 2), "machine", json::make_string("studio")),
       announce("m1-reviewer-a", 3)});
  EXPECT_EQ(seats.actors.at("m1-reviewer-b").machine, "studio");
  EXPECT_EQ(seats.second_names,
            (std::unordered_map<std::string, SecondName>{{"m1-reviewer-a", {2, "m1-reviewer-b"}}}));
}

TEST(Fold, VerdictChecksInOrder) {
  const std::string person = "m1-person-p";
  // Counters 1 to 6 are used here, which leaves 7 to 9 for events a case needs before its verdict
  // at 10. The offering actor does not announce itself, so a second developer on m1 can announce
  // without becoming a second name.
  auto base = [&] {
    return std::vector<LoggedEvent>{
        create(dev, 1, "t1"), offer(dev, 2, "t1", "r1", "c1"),    announce(rev, 3),
        announce(person, 4),  announce("unknown-reviewer-x7", 5), announce("m1-reviewer-y", 6)};
  };
  auto plus = [&](std::vector<LoggedEvent> more) {
    auto events = base();
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  const std::vector<std::string> head = {"task t1 'Title' not-started", "change t1 b c1 's'",
                                         "request r1 t1 c1 by m1-developer-a"};
  // Adds a case's own lines after those the base events give. Cases with a second task or an
  // integration write all lines out, because theirs fall between the base ones.
  auto expect = [&](std::vector<std::string> rest) {
    auto lines = head;
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  };
  auto tampered = approve(rev, 10, "t1", "r1", "c1");
  std::string tampered_line(tampered.line);
  // Changes the stored line and leaves the event's fields as signed, so the case fails to verify
  // only if the check goes by the line's bytes.
  tampered_line.replace(tampered_line.find("\"ok\""), 4, "\"OK\"");
  tampered.line = testing::kept_line(tampered_line);
  auto foreign_key =
      verdict(rev, 10, "t1", {{"request", "r1"}, {"commit", "c1"}, {"verdict", "approved"}}, 1);
  auto sig_not_text = with(approve(rev, 10, "t1", "r1", "c1"), "sig", json::make_null());

  // Some verdicts break two rules to pin which one is reported: the one without a task lacks a
  // commit too, and the one for t2 names a wrong commit besides the wrong task. The payload tells
  // what the request holds, as in WrongTask(t1). Sharing the offering machine bars a person but
  // not m1-reviewer-y, whose verdict at 11 replaces the one at 10. The failing verdict at 12
  // leaves it standing.
  check({
      {"never announced", plus({approve("m3-reviewer-z", 10, "t1", "r1", "c1")}),
       expect({"Unsigned e10"})},
      {"signed by another key", plus({foreign_key}), expect({"Unsigned e10"})},
      {"payload changed after signing", plus({tampered}), expect({"Unsigned e10"})},
      {"sig not a string", plus({sig_not_text}), expect({"Unsigned e10"})},
      {"no machine", plus({approve("unknown-reviewer-x7", 10, "t1", "r1", "c1")}),
       expect({"NoMachine e10"})},
      {"no request", plus({verdict(rev, 10, "t1", {{"commit", "c1"}, {"verdict", "approved"}})}),
       expect({"MissingField(request) e10"})},
      {"no task", plus({verdict(rev, 10, " ", {{"request", "r1"}, {"verdict", "approved"}})}),
       expect({"NoTask e10"})},
      {"no commit", plus({verdict(rev, 10, "t1", {{"request", "r1"}, {"verdict", "approved"}})}),
       expect({"MissingField(commit) e10"})},
      {"no verdict", plus({verdict(rev, 10, "t1", {{"request", "r1"}, {"commit", "c1"}})}),
       expect({"MissingField(verdict) e10"})},
      {"changes without reasons",
       plus({verdict(
           rev, 10, "t1",
           {{"request", "r1"}, {"commit", "c1"}, {"verdict", "changes"}, {"reasons", " "}})}),
       expect({"ChangesWithoutReasons e10"})},
      {"unknown verdict",
       plus({verdict(rev, 10, "t1",
                     {{"request", "r1"}, {"commit", "c1"}, {"verdict", "Approved"}})}),
       expect({"UnknownVerdict(Approved) e10"})},
      {"unknown request", plus({approve(rev, 10, "t1", "r9", "c1")}),
       expect({"UnknownRequest(r9) e10"})},
      {"wrong task before wrong commit",
       plus({create(dev, 7, "t2"), approve(rev, 10, "t2", "r1", "c2")}),
       {"task t1 'Title' not-started", "change t1 b c1 's'", "task t2 'Title' not-started",
        "request r1 t1 c1 by m1-developer-a", "WrongTask(t1) e10"}},
      {"wrong commit", plus({approve(rev, 10, " t1 ", "r1", "c2")}),
       expect({"WrongCommit(c1) e10"})},
      {"a person on the offering machine", plus({approve(person, 10, "t1", "r1", "c1")}),
       expect({"PersonSameMachine e10"})},
      {"the offering seat under another name",
       plus({announce("m1-developer-b", 7), approve("m1-developer-b", 10, "t1", "r1", "c1")}),
       expect({"OwnChange e10"})},
      {"integrated after the offer, verdict later still",
       plus({ev("task-integrated", dev, 8, "t1", {{"commit", "c1"}}),
             approve(rev, 10, "t1", "r1", "c1")}),
       {"task t1 'Title' done", "change t1 b c1 's'", "integrated t1 c1",
        "request r1 t1 c1 by m1-developer-a", "AfterIntegration e10"}},
      {"an integration before the offer does not count",
       {create(dev, 1, "t1"), ev("task-integrated", dev, 2, "t1"), offer(dev, 3, "t1", "r1", "c1"),
        announce(rev, 4), approve(rev, 10, "t1", "r1", "c1")},
       {"task t1 'Title' done", "change t1 b c1 's'", "request r1 t1 c1 by m1-developer-a",
        "stands r1 approved 'ok' by m2-reviewer-c"}},
      {"the last passing verdict stands; a failing later one removes nothing",
       plus({approve(rev, 10, "t1", "r1", "c1", "first"),
             verdict("m1-reviewer-y", 11, "t1",
                     {{"request", "r1"},
                      {"commit", "c1"},
                      {"verdict", "changes"},
                      {"reasons", " fix it "}}),
             approve(rev, 12, "t1", "r1", "c9")}),
       expect({"stands r1 changes ' fix it ' by m1-reviewer-y", "WrongCommit(c1) e12"})},
      {"a person on another machine may answer",
       {create(dev2, 1, "t1"), offer(dev2, 2, "t1", "r1", "c1"), announce(person, 3),
        approve(person, 10, "t1", "r1", "c1")},
       {"task t1 'Title' not-started by m2-developer-d/developer", "change t1 b c1 's'",
        "request r1 t1 c1 by m2-developer-d", "stands r1 approved 'ok' by m1-person-p"}},
  });
}

// Later events fold onto a board as they fold with all the others, and only those that
// cannot reach back before them.
TEST(Fold, LaterEventsFoldOntoTheBoard) {
  auto note = [](const std::string& actor, uint64_t counter, const std::string& task) {
    return ev("note-added", actor, counter, task, {{"text", "n" + std::to_string(counter)}});
  };
  // Ends at counter 9, so gained events from 10 on come after it. It keeps a note and an
  // integration on "tx", which nobody created, and a blocker that is not a task: things a later
  // creation would change.
  std::vector<LoggedEvent> board = {
      create(dev, 1, "t1"), create(dev, 2, "t2"), offer(dev, 3, "t1", "r1"),
      ev("task-integrated", dev, 4, "t1", {{"commit", "c1"}}),
      ev("task-blocked", dev, 5, "t1", {{"blocker", "gone"}, {"on", "yes"}}),
      ev("task-blocked", dev, 6, "t1", {{"blocker", "t2"}, {"on", "yes"}}),
      ev("task-marked", dev, 7, "t2", {{"mark", "released"}, {"on", "yes"}}), note(dev, 8, "tx"),
      ev("task-integrated", dev, 9, "tx", {{"commit", "cx"}})};
  // `folds` says whether fold_onto must give a board or must refuse. Here a refusal is tested too,
  // unlike in the tables.
  struct Case {
    std::string what;
    std::vector<LoggedEvent> gained;
    bool folds;
  };
  // Gained events may be read in any order, since 12, 11, 10 all lie after 9. One that sorts
  // before 9 refuses the whole list, and so does one equal to the last folded event, because its
  // place is not after it. Creating "tx" would make the earlier note at 8 count, so it cannot be
  // added onto the finished board.
  std::vector<Case> cases{
      {"notes, moves, marks, blockers and changes",
       {note(rev, 10, "t1"), ev("task-state", rev, 11, "t2", {{"state", "in-progress"}}),
        ev("task-marked", dev, 12, "t2", {{"mark", "released"}}),
        ev("task-marked", dev, 13, "t1", {{"mark", "report-wanted"}, {"on", "yes"}}),
        ev("task-blocked", dev, 14, "t1", {{"blocker", "gone"}, {"on", "no"}}),
        ev("task-blocked", dev, 15, "t2", {{"blocker", "t1"}, {"on", "yes"}}),
        ev("change-recorded", dev, 16, "t2", {{"branch", "b"}, {"commit", "c2"}}),
        ev("task-state", dev, 17, "t2", {{"state", "Done"}}), note(dev, 18, " ")},
       true},
      {"integrated, reopened, integrated again",
       {ev("task-integrated", dev, 10, "t1", {{"commit", "c2"}}),
        ev("task-state", dev, 11, "t1", {{"state", "in-progress"}}),
        ev("task-integrated", rev, 12, "t1", {{"commit", "c3"}}),
        ev("task-state", dev, 13, "tx", {{"state", "paused"}}), ev("task-integrated", dev, 14, "t2")},
       true},
      {"on a task nobody created, in another's log, on no log",
       {note(dev, 10, "tx"), in_log(note(dev, 11, "t1"), rev, "refs/qmr/log/" + rev),
        in_log(note(dev, 12, "t1"), std::nullopt, "refs/qmr/log/Bad")},
       true},
      {"gained in any read order", {note(rev, 12, "t1"), note(dev, 11, "t2"), note(dev, 10, "t1")}, true},
      {"a note that sorts before the last folded event", {note(rev, 10, "t1"), note(rev, 8, "t1")}, false},
      {"a note equal in all but its read order to the last",
       {ev("task-integrated", dev, 9, "tx", {{"commit", "cx"}})}, false},
      {"a creation", {note(dev, 10, "t1"), create(dev, 11, "tx")}, false},
      {"an offer", {offer(rev, 10, "t2", "r2")}, false},
      {"a verdict", {approve(rev, 10, "t1", "r1", "c1")}, false},
      {"an announcement", {announce(rev, 10)}, false},
      {"an unknown kind", {ev("task-archived", dev, 10, "t1")}, false},
  };
  for (const Case& c : cases) {
    std::vector<LoggedEvent> all = board;
    all.insert(all.end(), c.gained.begin(), c.gained.end());
    // Tests two things at once: the comparison here checks that it folded or refused, and
    // folds_onto checks that a board it gave equals the whole fold's.
    EXPECT_EQ(folds_onto(all, board.size(), c.what), c.folds) << c.what;
  }

  // A rekeyed actor's later events are set aside by the whole fold.
  std::vector<LoggedEvent> rekeyed = {create(dev, 1, "t1"), announce(dev, 2), announce(dev, 3, 1)};
  // In itself this note could be gained, being a plain kind and later than the rest. The refusal
  // has to come from the board, which remembers that its actor was rekeyed.
  rekeyed.push_back(note(dev, 4, "t1"));
  EXPECT_FALSE(folds_onto(rekeyed, 3, "rekeyed"));
  // No board folds onto a board of unreadable logs.
  Board unreadable = fold_events(LogsRead{{create(dev, 1, "t1")}, {LogError::git("boom")}, {}, {}});
  EXPECT_FALSE(fold_onto(unreadable, {note(dev, 2, "t1")}));
}

// A failed log appears twice, as an objection without an event and in the list of unreadable logs,
// after the objections to events. LogError::rewritten counts as unreadable as well; the
// "rewritten" line comes from the separate list of notices, which makes no objection. Hence three
// objections, not four.
TEST(Fold, UnreadableAndRewrittenLogsComeLast) {
  LogsRead logs{{create(dev, 1, "t1"), ev("note-added", dev, 2, "t9", {{"text", "x"}})},
                {LogError::git("boom"), LogError::rewritten("refs/qmr/log/x", "gone")},
                {"notice"},
                {}};
  Board board = fold_events(logs);
  EXPECT_EQ(digest(board),
            (std::vector<std::string>{
                "task t1 'Title' not-started", "UnknownTask(t9) e2", "UnreadableLog(boom)",
                "UnreadableLog(refs/qmr/log/x: gone — a log is only ever appended to, so "
                "what this ref holds is not the log it claims to be)",
                "unreadable boom",
                "unreadable refs/qmr/log/x: gone — a log is only ever appended to, so what "
                "this ref holds is not the log it claims to be",
                "rewritten notice"}));
  // Stops the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(board.objections.size(), 3u);
  EXPECT_FALSE(board.objections[1].event.has_value());
  EXPECT_EQ(board.objections[0].event->task, std::optional<std::string>("t9"));
}

}  // namespace
}  // namespace qmr
