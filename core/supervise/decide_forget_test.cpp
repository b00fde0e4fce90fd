/*
 * Feeds hand-built members, queues and memory to decide() and compares the whole list of actions,
 * and then the parts of the returned memory that matter. Several tests pass d.memory into the next
 * call, which plays successive ticks, so the order of their calls counts. The helpers fill in
 * ordinary defaults, and the clock and silence are fixed so that each wait comes out as an exact
 * number. The last test covers unrecord_nudge(), which puts back what a tell had recorded.
 */
#include "core/supervise/decide_forget.h"

#include <gtest/gtest.h>

#include "core/supervise/supervise.h"

namespace qmr {
namespace {

using Kind = SupervisorAction::Kind;

constexpr int64_t kNow = 1'000'000;
// The fallback wait in seconds. The limit test spells it out in its expected texts ("waits 600s")
// and times, so they change together.
constexpr uint64_t kSilence = 600;

Member member(std::string name, std::string role, SessionState state,
              std::optional<StateReason> reason = std::nullopt) {
  Member m;
  m.name = std::move(name);
  m.role = std::move(role);
  m.branch = m.name;
  m.state = state;
  m.reason = reason;
  // Only a stopped member lacks a window by default. An idle one is therefore told of work unless
  // the test sets Absent, which makes it need a start.
  m.window = state == SessionState::Stuck && reason == StateReason::Stopped ? WindowSeen::Absent
                                                                             : WindowSeen::Live;
  // Read and empty, which is not the same as unread: a single member without a value here keeps
  // every task unsettled.
  m.holds = std::vector<HeldTask>{};
  return m;
}

Member holding(Member m, std::vector<HeldTask> holds) {
  m.holds = std::move(holds);
  return m;
}

// The values follow the order of the fields: kind, member, role, suffix, message, text. Equality
// compares them all, so the ones a note does not use have to be empty.
SupervisorAction note(std::string member, std::string text) {
  return {Kind::Note, std::move(member), "", "", "", std::move(text)};
}

SupervisorAction tell(std::string member, std::string message, std::string text) {
  return {Kind::Tell, std::move(member), "", "", std::move(message), std::move(text)};
}

SupervisorAction start(const Member& m, std::string text) {
  return {Kind::Start, m.name, m.role, m.suffix, "", std::move(text)};
}

// The local time is unknown unless a test passes a clock; only the usage limit cases need one.
SupervisorDecision run(const std::vector<Member>& members, const Queues& queues,
                       const Memory& memory, TickClock clock = {std::nullopt, kNow}) {
  return decide(members, queues, memory, clock, kSilence);
}

TEST(Decide, WorkIsHandedOutOnceAndOnlyOneMemberIsStartedPerTick) {
  Member mnt = member("app-maintainer", "maintainer", SessionState::Idle);
  Member rev = member("app-reviewer", "reviewer", SessionState::Idle);
  // Without a window the reviewer can only be reached by a start, and so it competes with the
  // first developer for the budget.
  rev.window = WindowSeen::Absent;
  Member dev = member("app-developer-1", "developer", SessionState::Idle);
  dev.window = WindowSeen::Absent;
  dev.suffix = "1";
  Member dev2 = member("app-developer-2", "developer", SessionState::Idle);
  Queues q;
  q.board.emplace();
  // Out of order and with 9 twice, to show that ids are handed out sorted and once each.
  q.role_queues["developer"] = std::vector<std::string>{"9", "7", "9"};
  q.role_queues["reviewer"] = std::vector<std::string>{"8"};
  q.role_queues["maintainer"] = std::vector<std::string>{"5"};
  // Only 4 came back on the second developer's branch; 3 is on a branch no member has and must not
  // turn up in any action.
  q.came_back = std::vector<std::pair<std::string, std::string>>{{"4", "app-developer-2"},
                                                                 {"3", "elsewhere"}};

  // Members in scan order; decided maintainer first, then reviewer, then developers. The
  // reviewer's start spends the budget, so the first developer waits for a later tick and
  // nothing is recorded for it; the second developer, whose window is there, is told.
  auto d = run({dev, dev2, rev, mnt}, q, Memory{});
  const std::string waiting = std::string(kQueueNudge);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{
                           tell("app-maintainer", waiting, "work waiting: 5"),
                           start(rev, "work waiting: 8"),
                           tell("app-developer-2", waiting, "work waiting: 4, 7, 9"),
                       }));
  EXPECT_EQ(d.memory.started_for,
            (std::map<std::string, std::set<std::string>>{{"app-maintainer", {"5"}},
                                                          {"app-reviewer", {"8"}},
                                                          {"app-developer-2", {"4", "7", "9"}}}));
  // The board was read but is empty, so the states are an empty map and not none.
  EXPECT_EQ(d.memory.states, (std::map<std::string, std::string>{}));

  // Next tick: the first developer is started, but for nothing already handed out.
  q.role_queues["developer"] = std::vector<std::string>{"7", "9", "10"};
  // Of the ids in the developer queue only 10 is not in started_for. The second developer has 10
  // in its queue too, but the first is decided earlier and has taken it by then, so the second
  // gets a note. The budget is open because the reviewer has nothing fresh to be started for.
  d = run({dev, dev2, rev, mnt}, q, d.memory);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{
                           note("app-maintainer", "started for 5 and took nothing; nobody has claimed it"),
                           note("app-reviewer", "started for 8 and took nothing; nobody has claimed it"),
                           start(dev, "work waiting: 10"),
                           note("app-developer-2", "started for 4,7,9 and took nothing; nobody has claimed it"),
                       }));
  // The reports are made once while the members stay idle; a member that takes a task
  // loses its entry and its report.
  Member busy = holding(member("app-maintainer", "maintainer", SessionState::Working),
                        {{"5", "ready-to-publish"}});
  d = run({dev, dev2, rev, busy}, q, d.memory);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{note(
                           "app-developer-1", "started for 10 and took nothing; nobody has claimed it")}));
  // The active task clears the started_for entry, and the report goes because the member is
  // neither idle nor unknown. The reviewer is still idle, so its report stays.
  EXPECT_FALSE(d.memory.started_for.count("app-maintainer"));
  EXPECT_FALSE(d.memory.reported.count("app-maintainer waits 5"));
  EXPECT_TRUE(d.memory.reported.count("app-reviewer waits 8"));
}

TEST(Decide, AnUnreadableQueueStartsNobodyAndIsNotedOncePerOutage) {
  Member dev = member("app-developer", "developer", SessionState::Idle);
  Queues q;
  q.board.emplace();
  q.role_queues["developer"] = std::vector<std::string>{"7"};
  q.role_queues["reviewer"] = std::nullopt;  // no reviewer is scanned here: still noted
  const std::string text = "what came back to a developer could not be read; no developer is started";
  auto d = run({dev}, q, Memory{});
  EXPECT_EQ(d.actions,
            (std::vector<SupervisorAction>{
                note("-", "the reviewer queue could not be read; nobody in that role is started"),
                note("-", text)}));
  // The same outage with the memory carried over: both keys are there already, so nothing is
  // noted.
  d = run({dev}, q, d.memory);
  EXPECT_TRUE(d.actions.empty());
  q.came_back.emplace();
  q.role_queues.erase("reviewer");
  d = run({dev}, q, d.memory);
  ASSERT_EQ(d.actions.size(), 1u);
  EXPECT_EQ(d.actions[0].text, "work waiting: 7");
  // The came-back key went with the good read. The reviewer's stays, because only a role that is
  // listed with a readable queue clears its key.
  EXPECT_EQ(d.memory.reported, (std::set<std::string>{"queue reviewer"}));
  // A second outage after a good read is noted again. The developer gets no action, as its queue
  // cannot be told without what came back.
  q.came_back.reset();
  EXPECT_EQ(run({dev}, q, d.memory).actions, (std::vector<SupervisorAction>{note("-", text)}));
}

TEST(Decide, AMemberIsRestartedOncePerTaskThenLeftForAPerson) {
  // The holds put b before a and add a paused "0", so the expected "a" is neither the first held
  // nor the smallest id of all, but the smallest active one.
  Member hung = holding(member("app-developer", "developer", SessionState::Stuck, StateReason::Hung),
                        {{"b", "in-progress"}, {"a", "in-progress"}, {"0", "paused"}});
  hung.silent_seconds = 900;
  Queues q;
  q.board = std::map<std::string, std::string>{{"a", "in-progress"}, {"b", "in-progress"}};
  q.came_back.emplace();
  q.role_queues["developer"] = std::vector<std::string>{};

  auto d = run({hung}, q, Memory{});
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{
                           {Kind::Restart, "app-developer", "", "", "", "hung on task a: silent 900s at no CPU"}}));
  EXPECT_EQ(d.memory.restarted, (std::set<std::string>{"app-developer a"}));
  // The member is still hung on a, and the key from the first tick turns the second restart into a
  // note. The third tick finds that note's key as well and is silent.
  d = run({hung}, q, d.memory);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{note(
                           "app-developer", "restarted once already for task a; left stuck for a person")}));
  d = run({hung}, q, d.memory);
  EXPECT_TRUE(d.actions.empty());

  // Task a done and held actively by nobody: both keys go.
  q.board = std::map<std::string, std::string>{{"a", "done"}, {"b", "in-progress"}};
  // It still holds a, but in the state "done", which is not active and so does not keep the task
  // from being settled.
  Member idle = holding(member("app-developer", "developer", SessionState::Idle), {{"a", "done"}});
  d = run({idle}, q, d.memory);
  EXPECT_TRUE(d.memory.restarted.empty());
  EXPECT_TRUE(d.memory.reported.empty());

  // Two stopped members: only the first in order is started; nothing is kept for the other.
  Member rev = holding(member("app-reviewer", "reviewer", SessionState::Stuck, StateReason::Stopped),
                       {{"c", "being-checked"}});
  Member dev = holding(member("app-developer", "developer", SessionState::Stuck, StateReason::Stopped),
                       {{"d", "in-progress"}});
  // The developer comes first in the scan, yet the reviewer is started, since role order decides
  // who gets the budget.
  d = run({dev, rev}, q, Memory{});
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{start(rev, "stopped while holding task c")}));
  EXPECT_EQ(d.memory.restarted, (std::set<std::string>{"app-reviewer c"}));
  // A member whose holds could not be read is not restarted and keeps every task unsettled.
  Member blind = member("app-developer", "developer", SessionState::Stuck, StateReason::Hung);
  blind.holds.reset();
  // Task c is not on the board, which by itself would let it be forgotten. The key stays because
  // the reviewer holds c actively and the other member's holds are unread.
  d = run({blind, rev}, q, d.memory);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{note(
                           "app-reviewer", "restarted once already for task c; left stuck for a person")}));
}

TEST(Decide, AUsageLimitWaitsForItsResetThenSaysCarryOn) {
  Queues q;
  q.came_back.emplace();
  // In the first row 900 - 870 is 30 minutes, or 1800 s. In the second the reset is tomorrow's,
  // 1380 minutes away, and no silence is known to speak against it. In the third, 82800 s is more
  // than 86400 - 7200, so the reset has passed. The other rows have no usable time and wait for
  // kSilence.
  const struct {
    std::optional<std::string> until;
    std::optional<uint32_t> local;
    std::optional<uint64_t> silent;
    std::string text;
    int64_t wait;
  } cases[] = {
      {"15:00", 14 * 60 + 30, 60, "hit the usage limit; waits until 15:00", 1800},
      {"09:00", 10 * 60, std::nullopt, "hit the usage limit; waits until 09:00", 82800},
      {"09:00", 10 * 60, 7200, "hit the usage limit; its reset at 09:00 has already passed", 0},
      {"3pm", 600, 60, "hit the usage limit; cannot tell when 3pm is, waits 600s", 600},
      {"24:00", 600, 60, "hit the usage limit; cannot tell when 24:00 is, waits 600s", 600},
      {"15:00", std::nullopt, 60, "hit the usage limit; cannot tell when 15:00 is, waits 600s", 600},
      {std::nullopt, 600, 60, "hit the usage limit; waits 600s", 600},
  };
  for (const auto& c : cases) {
    Member m = member("app-developer", "developer", SessionState::Stuck, StateReason::Limit);
    m.until = c.until;
    m.silent_seconds = c.silent;
    // The memory is empty for each case, so the member has no resume time yet and the wait is
    // worked out afresh.
    auto d = run({m}, q, Memory{}, {c.local, kNow});
    EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{note("app-developer", c.text)}))
        << c.until.value_or("-");
    EXPECT_EQ(d.memory.resume_at.at("app-developer"), kNow + c.wait) << c.text;
  }

  Member m = member("app-developer", "developer", SessionState::Stuck, StateReason::Limit);
  m.signal_line = "You've hit your limit · resets 5pm";
  Memory waiting;
  // One second early gives no action; a resume time equal to now, set further down, is already
  // due.
  waiting.resume_at["app-developer"] = kNow + 1;
  EXPECT_TRUE(run({m}, q, waiting).actions.empty());
  waiting.resume_at["app-developer"] = kNow;
  auto d = run({m}, q, waiting);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{tell(
                           "app-developer", std::string(kLimitPassed), "the limit's wait is over")}));
  // The member still shows the limit, so its entry is moved on by the silence period and not
  // removed.
  EXPECT_EQ(d.memory.resume_at.at("app-developer"), kNow + 600);
  EXPECT_EQ(d.memory.handled.at("app-developer"), *m.signal_line);
  // The line no longer on the screen, and the member back at work: both forgotten.
  Member working = member("app-developer", "developer", SessionState::Working);
  working.handled_visible = HandledVisible::No;
  d = run({working}, q, d.memory);
  EXPECT_TRUE(d.memory.resume_at.empty());
  EXPECT_TRUE(d.memory.handled.empty());
}

TEST(Decide, LoginAndLongUnknownAreReportedOnce) {
  Member login = member("app-reviewer", "reviewer", SessionState::Stuck, StateReason::Login);
  Member unknown = member("app-developer", "developer", SessionState::Unknown);
  Queues q;
  q.came_back.emplace();
  // Unreadable in every tick of this test: noted in the first, and its key is the only one left at
  // the end.
  q.role_queues["developer"] = std::nullopt;
  Memory memory;
  const std::string long_unknown =
      "has read as unknown for 5 ticks in a row \u2014 its window or what it holds could not "
      "be read \u2014 so nothing is done about it; it needs a person to look";
  // The fifth tick in a row brings the note. The sixth shows that it is not repeated and that the
  // count stays at 5.
  for (uint32_t tick = 1; tick <= 6; ++tick) {
    auto d = run({unknown, login}, q, memory);
    std::vector<SupervisorAction> expected;
    if (tick == 1) {
      expected.push_back(note("-", "the developer queue could not be read; nobody in that role is started"));
      expected.push_back(note("app-reviewer", "cannot log in; it needs a person"));
    }
    if (tick == 5) expected.push_back(note("app-developer", long_unknown));
    EXPECT_EQ(d.actions, expected) << "tick " << tick;
    EXPECT_EQ(d.memory.unknown.at("app-developer"), std::min(tick, 5u));
    memory = d.memory;
  }
  Member back = member("app-developer", "developer", SessionState::Working);
  Member signed_in = member("app-reviewer", "reviewer", SessionState::Working);
  auto d = run({back, signed_in}, q, memory);
  EXPECT_TRUE(d.memory.unknown.empty());
  // Both members are back at work, which drops the login and unknown keys; the queue still cannot
  // be read.
  EXPECT_EQ(d.memory.reported, (std::set<std::string>{"queue developer"}));
}

TEST(Decide, AMemberIsToldWhenAPersonAnsweredItsTask) {
  Queues q;
  q.board = std::map<std::string, std::string>{{"12", "in-progress"}, {"13", "paused"}};
  q.came_back.emplace();
  Memory memory;
  // Task 13 is paused both in memory and on the board, so it is no change. It is held first, to
  // show that the search goes on past it to 12.
  memory.states = std::map<std::string, std::string>{{"12", "waiting-for-person"}, {"13", "paused"}};
  Member working = holding(member("app-developer", "developer", SessionState::Working),
                           {{"13", "paused"}, {"12", "in-progress"}});
  // Without a value for the mover, the task is missing from q.moved, which has to be treated like
  // a failed lookup.
  const struct {
    std::optional<Mover> mover;
    std::vector<SupervisorAction> actions;
    std::string remembered;
  } cases[] = {
      {Mover::Person,
       {tell("app-developer", person_answered_message("12"), "a person answered on task 12")},
       "in-progress"},
      {Mover::CannotTell,
       {tell("app-developer", moved_on_message("12"),
             "task 12 left waiting-for-person; who moved it cannot be told here")},
       "in-progress"},
      {Mover::NotAPerson, {}, "in-progress"},
      // Asked again next tick.
      {Mover::Failed, {}, "waiting-for-person"},
      {std::nullopt, {}, "waiting-for-person"},
  };
  for (const auto& c : cases) {
    q.moved.clear();
    if (c.mover) q.moved["12"] = *c.mover;
    auto d = run({working}, q, memory);
    EXPECT_EQ(d.actions, c.actions);
    // A remembered "in-progress" means the move is dealt with; "waiting-for-person" makes the next
    // tick find it again.
    EXPECT_EQ(d.memory.states->at("12"), c.remembered);
    EXPECT_EQ(d.memory.states->at("13"), "paused");
  }
  // A stopped member is started for it rather than restarted.
  q.moved["12"] = Mover::Person;
  Member stopped = holding(member("app-developer", "developer", SessionState::Stuck, StateReason::Stopped),
                           {{"12", "in-progress"}});
  auto d = run({stopped}, q, memory);
  EXPECT_EQ(d.actions, (std::vector<SupervisorAction>{start(stopped, "a person answered on task 12")}));
  // The start for an answer leaves the member's one restart for task 12 unused.
  EXPECT_TRUE(d.memory.restarted.empty());
}

TEST(Decide, AFailedTellPutsBackWhatItsMessageRecorded) {
  // Stands for the memory before the decision, and decided for the one after it. What a tell
  // recorded is the difference between the two.
  Memory read;
  read.started_for["dev"] = {"7"};
  read.states = std::map<std::string, std::string>{{"12", "waiting-for-person"}};
  Memory decided;
  decided.started_for["dev"] = {"7", "9"};
  decided.resume_at["dev"] = 5;
  decided.handled["dev"] = "limit";
  decided.states = std::map<std::string, std::string>{{"12", "in-progress"}};

  Memory mended = decided;
  // Only 9 was added by the nudge, so 7, which was there before, has to stay.
  unrecord_nudge(mended, read, tell("dev", std::string(kQueueNudge), "work waiting: 9"));
  EXPECT_EQ(mended.started_for, read.started_for);
  // The memory read has neither a resume time nor a handled line for the member, so putting back
  // means removing both.
  unrecord_nudge(mended, read, tell("dev", std::string(kLimitPassed), ""));
  EXPECT_TRUE(mended.resume_at.empty());
  EXPECT_TRUE(mended.handled.empty());
  // Naming the task is not enough: the state goes back only for the message that
  // moved_on_message() makes, as the next call shows.
  unrecord_nudge(mended, read, tell("dev", "Task 12, but not the message", ""));
  EXPECT_EQ(mended.states->at("12"), "in-progress");
  unrecord_nudge(mended, read, tell("dev", moved_on_message("12"), ""));
  EXPECT_EQ(mended.states->at("12"), "waiting-for-person");
  // Other actions change nothing.
  Memory untouched = decided;
  // The nudge's words are in the text of a note here, not in the message of a tell, so nothing may
  // be put back.
  unrecord_nudge(untouched, read, note("dev", std::string(kQueueNudge)));
  EXPECT_EQ(untouched, decided);
}

}  // namespace
}  // namespace qmr
