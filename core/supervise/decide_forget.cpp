/*
 * Works out one tick of supervision by calculation alone: decide() builds a Decider, whose run()
 * copies the memory read, forgets what no longer applies, and then goes through the members in
 * role order, collecting actions. Forgetting comes first because the decisions look in that memory
 * for work handed out, restarts made and notes given. At most one start leaves a tick, which
 * budget_open_ tracks; tells, notes and restarts of hung members do not count. A person's answer
 * is found by comparing the board with the states in the memory as read.
 */
#include "core/supervise/decide_forget.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "core/text.h"

namespace qmr {

namespace {

constexpr uint32_t kUnknownTicks = 5;

// answered_task() takes a move from either state to any other as a possible answer; a move between
// the two is not one.
bool held_back(std::string_view state) {
  return state == "paused" || state == "waiting-for-person";
}

bool is_stuck(const Member& m, StateReason reason) {
  return m.state == SessionState::Stuck && m.reason == reason;
}

bool window_there(const Member& m) { return m.window == WindowSeen::Live; }

std::string join(const std::vector<std::string>& ids, std::string_view between) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += between;
    out += id;
  }
  return out;
}

// Gives at least one part, so parts[0] is there even for an empty key. "app-reviewer waits 8"
// gives three.
std::vector<std::string> split_blanks(std::string_view key) {
  std::vector<std::string> parts;
  for (;;) {
    auto blank = key.find(' ');
    parts.emplace_back(key.substr(0, blank));
    if (blank == std::string_view::npos) return parts;
    key.remove_prefix(blank + 1);
  }
}

SupervisorAction note(std::string member, std::string text) {
  SupervisorAction a;
  a.kind = SupervisorAction::Kind::Note;
  a.member = std::move(member);
  a.text = std::move(text);
  return a;
}

SupervisorAction tell(std::string member, std::string message, std::string text) {
  SupervisorAction a;
  a.kind = SupervisorAction::Kind::Tell;
  a.member = std::move(member);
  a.message = std::move(message);
  a.text = std::move(text);
  return a;
}

// Signed overflow would be undefined, so a sum past the largest int64_t becomes that value. The
// cast is reached only after the first test has shown that the seconds fit.
int64_t later(int64_t now, uint64_t seconds) {
  constexpr auto most = std::numeric_limits<int64_t>::max();
  if (seconds > static_cast<uint64_t>(most) || now > most - static_cast<int64_t>(seconds))
    return most;
  return now + static_cast<int64_t>(seconds);
}

// "HH:MM" as minutes of the day; none for anything else or past 23:59.
std::optional<int64_t> reset_minutes(std::string_view until) {
  auto colon = until.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = text::plus_decimal_u32(until.substr(0, colon));
  auto minutes = text::plus_decimal_u32(until.substr(colon + 1));
  if (!hours || !minutes) return std::nullopt;
  // Widened before multiplying, so that a huge hour count cannot wrap round to a small total.
  // "15:00" gives 900; "24:00" gives 1440 and is refused below.
  int64_t total = int64_t{*hours} * 60 + int64_t{*minutes};
  if (total > 1439) return std::nullopt;
  return total;
}

struct Answered {
  std::string task;
  bool cannot_tell = false;
};

// Good for one run(), which moves the actions and the memory out. read_ stays as it was read while
// memory_ is the copy being changed; the references must outlive the object.
class Decider {
 public:
  Decider(const std::vector<Member>& members, const Queues& queues, const Memory& read,
          const TickClock& clock, uint64_t silence)
      : members_(members), queues_(queues), read_(read), clock_(clock), silence_(silence),
        memory_(read) {
    for (const auto& m : members) scanned_.insert(m.name);
  }

  SupervisorDecision run() {
    queue_problems();
    keep_started_for();
    keep_restarted();
    keep_reported();
    // Only a definite No, or a member gone from the scan, drops the handled line.
    std::erase_if(memory_.handled, [&](const auto& entry) {
      const Member* m = find(entry.first);
      return m == nullptr || m->handled_visible == HandledVisible::No;
    });
    // A member that reads as unknown keeps its resume time, so that one failed reading does not
    // start the wait over.
    std::erase_if(memory_.resume_at, [&](const auto& entry) {
      const Member* m = find(entry.first);
      return m == nullptr ||
             !(m->state == SessionState::Unknown || is_stuck(*m, StateReason::Limit));
    });

    std::vector<const Member*> order;
    for (const auto& m : members_) order.push_back(&m);
    // Stable, so members of equal rank keep their scan order. The order decides who gets the
    // tick's only start.
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return member_role_order(*a, *b); });
    for (const Member* m : order) decide_member(*m);

    // Without a board the old states stay, so a change is still noticed once the board can be read
    // again. A deferred task is stored as waiting, which makes the next tick find the same move
    // again.
    if (queues_.board) {
      memory_.states = *queues_.board;
      for (const auto& id : deferred_) (*memory_.states)[id] = "waiting-for-person";
    }
    count_unknown();

    SupervisorDecision out;
    out.actions = std::move(actions_);
    out.actions.insert(out.actions.end(), late_.begin(), late_.end());
    out.memory = std::move(memory_);
    return out;
  }

 private:
  const Member* find(const std::string& name) const {
    for (const auto& m : members_)
      if (m.name == name) return &m;
    return nullptr;
  }

  // Adds the report key; true when it was not there yet, so the report is made now.
  bool report(const std::string& key) { return memory_.reported.insert(key).second; }

  void add(SupervisorAction action) {
    if (action.kind == SupervisorAction::Kind::Start) budget_open_ = false;
    actions_.push_back(std::move(action));
  }

  // The key stays while the queue cannot be read and goes on the first good read, so each outage
  // is noted once and a later one is noted afresh.
  void queue_problem(bool read, const std::string& key, std::string text) {
    if (read) {
      memory_.reported.erase(key);
    } else if (report(key)) {
      add(note("-", std::move(text)));
    }
  }

  void queue_problems() {
    for (const auto& [role, ids] : queues_.role_queues) {
      queue_problem(ids.has_value(), "queue " + role,
                    "the " + role + " queue could not be read; nobody in that role is started");
    }
    queue_problem(queues_.came_back.has_value(), "queue came-back",
                  "what came back to a developer could not be read; no developer is started");
  }

  void keep_started_for() {
    std::erase_if(memory_.started_for,
                  [&](const auto& entry) { return !scanned_.count(entry.first); });
    for (const auto& m : members_) {
      auto entry = memory_.started_for.find(m.name);
      if (entry == memory_.started_for.end()) continue;
      // Holding any active task means the member took up work, so its whole entry goes, and ids it
      // left behind can be handed out again.
      if (m.holds && std::any_of(m.holds->begin(), m.holds->end(), [](const HeldTask& t) {
            return is_active_task_state(t.state);
          })) {
        memory_.started_for.erase(entry);
        continue;
      }
      // An unreadable queue cannot show that an id is gone, so the ids are then kept; forgetting
      // them would hand the same work out twice.
      if (auto queue = member_queue(m, queues_)) {
        std::erase_if(entry->second, [&](const std::string& id) {
          return std::find(queue->begin(), queue->end(), id) == queue->end();
        });
      }
    }
    // work_for_idle() takes an entry as work handed out, so an empty one would be reported with no
    // ids.
    std::erase_if(memory_.started_for, [](const auto& entry) { return entry.second.empty(); });
  }

  void keep_restarted() {
    std::erase_if(memory_.restarted, [&](const std::string& key) {
      auto blank = key.find(' ');
      std::string member = key.substr(0, blank);
      std::string task = blank == std::string::npos ? std::string() : key.substr(blank + 1);
      return !scanned_.count(member) || task_settled(queues_, members_, task);
    });
  }

  void keep_reported() {
    std::erase_if(memory_.reported, [&](const std::string& key) {
      // These keys name a queue, not a member, and belong to queue_problem(). Without this line
      // find() would look for a member called "queue", the key would go, and the note would come
      // back every tick.
      if (key.rfind("queue ", 0) == 0) return false;
      auto parts = split_blanks(key);
      const Member* m = find(parts[0]);
      if (m == nullptr) return true;
      // Unknown counts as no change for the three kinds of key below, so a tick that could not
      // read the member does not lead to a second note.
      const bool unknown = m->state == SessionState::Unknown;
      if (parts.size() == 2 && parts[1] == "login")
        return !(unknown || is_stuck(*m, StateReason::Login));
      if (parts.size() == 3 && parts[2] == "left")
        return !(!task_settled(queues_, members_, parts[1]) &&
                 (m->state == SessionState::Stuck || unknown));
      if (parts.size() >= 2 && parts[1] == "waits")
        return !(m->state == SessionState::Idle || unknown);
      // The "unknown" keys end up here and are kept; count_unknown() removes them itself.
      return false;
    });
  }

  // Takes the first held task, in the order of holds, that was held back in the memory read and is
  // not on the board now. A task missing from either side is passed over.
  std::optional<Answered> answered_task(const Member& m) {
    if (!queues_.board || !read_.states || !m.holds) return std::nullopt;
    for (const auto& held : *m.holds) {
      auto was = read_.states->find(held.id);
      if (was == read_.states->end() || !held_back(was->second)) continue;
      auto now = queues_.board->find(held.id);
      if (now == queues_.board->end() || held_back(now->second)) continue;
      auto moved = queues_.moved.find(held.id);
      if (moved != queues_.moved.end() && moved->second == Mover::NotAPerson) continue;
      // Who moved the task is not known yet, so it is deferred and asked about again next tick.
      if (moved == queues_.moved.end() || moved->second == Mover::Failed) {
        deferred_.insert(held.id);
        continue;
      }
      return Answered{held.id, moved->second == Mover::CannotTell};
    }
    return std::nullopt;
  }

  void decide_member(const Member& m) {
    // Called whatever the state, because it also fills deferred_, which run() needs even when
    // nothing is done for the member.
    auto answered = answered_task(m);
    switch (m.state) {
      case SessionState::Idle:
        work_for_idle(m);
        return;
      case SessionState::Working:
      case SessionState::Waiting:
        if (window_there(m) && answered) add(make_nudge(m.name, answered->task, answered->cannot_tell));
        return;
      case SessionState::Asking:
      case SessionState::Unknown:
        return;
      case SessionState::Stuck:
        break;
    }
    if (!m.reason) return;
    switch (*m.reason) {
      case StateReason::Login:
        if (report(m.name + " login")) add(note(m.name, "cannot log in; it needs a person"));
        return;
      case StateReason::Limit:
        usage_limit(m);
        return;
      case StateReason::Stopped:
      case StateReason::Hung:
        break;
    }
    std::optional<std::string> active;
    if (m.holds) {
      for (const auto& held : *m.holds) {
        // The smallest id by text comparison, so the restart key does not depend on the order of
        // holds: "b" then "a" gives "a", and "10" comes before "9".
        if (is_active_task_state(held.state) && (!active || held.id < *active)) active = held.id;
      }
    }
    if (!active) return;
    const bool hung = *m.reason == StateReason::Hung;
    // An answer goes before a restart, and does not use up the one restart the member has for its
    // task.
    if (answered) {
      if (hung) {
        add(make_nudge(m.name, answered->task, answered->cannot_tell));
      } else if (budget_open_) {
        add(start_action(m, answered->cannot_tell
                                ? "task " + answered->task +
                                      " left waiting-for-person; who moved it cannot be told here"
                                : "a person answered on task " + answered->task));
      } else {
        // Another member has had this tick's start, so the answer is kept for the next tick.
        deferred_.insert(answered->task);
      }
      return;
    }
    restart(m, *active, hung);
  }

  void restart(const Member& m, const std::string& task, bool hung) {
    const std::string key = m.name + " " + task;
    if (memory_.restarted.count(key)) {
      if (report(key + " left"))
        add(note(m.name, "restarted once already for task " + task + "; left stuck for a person"));
      return;
    }
    // A hung member is restarted even when the budget is spent; a stopped one needs a start and so
    // has to wait for it.
    if (hung) {
      memory_.restarted.insert(key);
      SupervisorAction a;
      a.kind = SupervisorAction::Kind::Restart;
      a.member = m.name;
      a.text = "hung on task " + task + ": silent " + std::to_string(m.silent_seconds.value_or(0)) +
               "s at no CPU";
      add(std::move(a));
      return;
    }
    // Must return before the key is recorded, or a member put off this tick would count as
    // restarted already.
    if (!budget_open_) return;
    memory_.restarted.insert(key);
    add(start_action(m, "stopped while holding task " + task));
  }

  void work_for_idle(const Member& m) {
    auto queue = member_queue(m, queues_);
    if (!queue) return;
    std::set<std::string> taken;
    // Ids handed to any member count, including those recorded earlier in this tick, so two idle
    // members of one role are not sent after the same task.
    for (const auto& [name, ids] : memory_.started_for) taken.insert(ids.begin(), ids.end());
    std::set<std::string> fresh;
    for (const auto& id : *queue)
      if (!taken.count(id)) fresh.insert(id);
    if (fresh.empty()) {
      auto entry = memory_.started_for.find(m.name);
      if (entry == memory_.started_for.end()) return;
      // Joined without blanks because keep_reported() splits the key at blanks. When the
      // remembered ids shrink, say from 4,7,9 to 7,9, the key is a new one and a new note is made.
      const std::string ids = join({entry->second.begin(), entry->second.end()}, ",");
      if (report(m.name + " waits " + ids))
        add(note(m.name, "started for " + ids + " and took nothing; nobody has claimed it"));
      return;
    }
    const std::vector<std::string> ids(fresh.begin(), fresh.end());
    const std::string text = "work waiting: " + join(ids, ", ");
    const bool by_tell = window_there(m);
    // Nothing may be recorded when nothing can be done: the ids would count as taken though nobody
    // was told of them.
    if (!by_tell && !budget_open_) return;
    memory_.started_for[m.name].insert(ids.begin(), ids.end());
    if (by_tell) {
      add(tell(m.name, std::string(kQueueNudge), text));
    } else {
      add(start_action(m, text));
    }
  }

  void usage_limit(const Member& m) {
    auto resume = memory_.resume_at.find(m.name);
    if (resume != memory_.resume_at.end()) {
      if (clock_.now < resume->second) return;
      // Pushed on by the silence period, so a member still at its limit is not told again on the
      // very next tick.
      resume->second = later(clock_.now, silence_);
      if (m.signal_line) memory_.handled[m.name] = *m.signal_line;
      add(tell(m.name, std::string(kLimitPassed), "the limit's wait is over"));
      return;
    }
    uint64_t wait = silence_;
    std::string text;
    const std::string seconds = std::to_string(silence_);
    if (!m.until) {
      text = "hit the usage limit; waits " + seconds + "s";
    } else if (auto reset = reset_minutes(*m.until); reset && clock_.local_minutes) {
      int64_t minutes = *reset - int64_t{*clock_.local_minutes};
      // A reset earlier in the day than now is taken as tomorrow's: 09:00 at 10:00 is 540 - 600 =
      // -60, which becomes 1380 minutes, or 82800 seconds.
      if (minutes < 0) minutes += 1440;
      const int64_t until_reset = minutes * 60;
      // The wait ahead and the silence behind may together make at most a day. At 10:00 after 7200
      // s of silence, tomorrow's 09:00 is 82800 s off, more than 79200, so today's was meant. The
      // cap keeps the cast from turning negative.
      if (!m.silent_seconds ||
          until_reset <= 86400 - static_cast<int64_t>(std::min<uint64_t>(*m.silent_seconds, 1u << 30))) {
        wait = static_cast<uint64_t>(until_reset);
        text = "hit the usage limit; waits until " + *m.until;
      } else {
        // The resume time is then now, so the next tick that still finds the limit sends the
        // carry-on message.
        wait = 0;
        text = "hit the usage limit; its reset at " + *m.until + " has already passed";
      }
    } else {
      // Also reached when the time can be read but the local time is unknown.
      text = "hit the usage limit; cannot tell when " + *m.until + " is, waits " + seconds + "s";
    }
    memory_.resume_at[m.name] = later(clock_.now, wait);
    add(note(m.name, std::move(text)));
  }

  void count_unknown() {
    std::erase_if(memory_.unknown, [&](const auto& entry) { return !scanned_.count(entry.first); });
    for (const auto& m : members_) {
      const std::string key = m.name + " unknown";
      if (m.state != SessionState::Unknown) {
        memory_.unknown.erase(m.name);
        memory_.reported.erase(key);
        continue;
      }
      uint32_t& count = memory_.unknown[m.name];
      // Stops at the limit, so the count cannot overflow; report() keeps the note from being
      // repeated until the member is read again.
      if (count < kUnknownTicks) ++count;
      if (count == kUnknownTicks && report(key)) {
        late_.push_back(note(m.name, "has read as unknown for " + std::to_string(kUnknownTicks) +
                                         " ticks in a row \u2014 its window or what it holds could "
                                         "not be read \u2014 so nothing is done about it; it needs "
                                         "a person to look"));
      }
    }
  }

  const std::vector<Member>& members_;
  const Queues& queues_;
  const Memory& read_;
  const TickClock& clock_;
  const uint64_t silence_;
  Memory memory_;
  std::set<std::string> scanned_;
  std::set<std::string> deferred_;
  bool budget_open_ = true;
  std::vector<SupervisorAction> actions_;
  std::vector<SupervisorAction> late_;
};

}  // namespace

std::string_view action_word(SupervisorAction::Kind kind) {
  switch (kind) {
    case SupervisorAction::Kind::Start: return "start";
    case SupervisorAction::Kind::Restart: return "restart";
    case SupervisorAction::Kind::Tell: return "tell";
    case SupervisorAction::Kind::Note: return "note";
  }
  return "note";
}

std::string person_answered_message(std::string_view task) {
  const std::string id(task);
  return "A person answered on task " + id + ": read it with `qmr task show " + id +
         "` and carry on.";
}

std::string moved_on_message(std::string_view task) {
  const std::string id(task);
  return "Task " + id + ", which you were waiting on, has moved on: read it with `qmr task show " +
         id + "` before you go on.";
}

std::optional<std::vector<std::string>> member_queue(const Member& member, const Queues& queues) {
  auto entry = queues.role_queues.find(member.role);
  // A role that is not listed counts as unreadable, not as empty, so callers neither hand out work
  // nor forget any.
  if (entry == queues.role_queues.end() || !entry->second) return std::nullopt;
  std::vector<std::string> ids = *entry->second;
  if (member.role == "developer") {
    if (!queues.came_back) return std::nullopt;
    for (const auto& [id, branch] : *queues.came_back)
      if (branch == member.branch) ids.push_back(id);
  }
  return ids;
}

bool task_settled(const Queues& queues, const std::vector<Member>& members,
                  const std::string& task) {
  if (!queues.board) return false;
  if (auto on = queues.board->find(task); on != queues.board->end() && on->second != "done")
    return false;
  // A member whose holds were not read might hold the task. This pass also has to come first
  // because the next one dereferences holds unchecked.
  for (const auto& m : members)
    if (!m.holds) return false;
  for (const auto& m : members) {
    for (const auto& held : *m.holds)
      if (held.id == task && is_active_task_state(held.state)) return false;
  }
  return true;
}

SupervisorAction make_nudge(const std::string& member, const std::string& task, bool cannot_tell) {
  if (cannot_tell) {
    return tell(member, moved_on_message(task),
                "task " + task + " left waiting-for-person; who moved it cannot be told here");
  }
  return tell(member, person_answered_message(task), "a person answered on task " + task);
}

SupervisorAction start_action(const Member& member, std::string text) {
  SupervisorAction a;
  a.kind = SupervisorAction::Kind::Start;
  a.member = member.name;
  a.role = member.role;
  a.suffix = member.suffix;
  a.text = std::move(text);
  return a;
}

// Each call has its own Decider, so only the returned memory links one tick to the next.
SupervisorDecision decide(const std::vector<Member>& members, const Queues& queues,
                          const Memory& memory, const TickClock& clock,
                          uint64_t silence_seconds) {
  return Decider(members, queues, memory, clock, silence_seconds).run();
}

}  // namespace qmr
