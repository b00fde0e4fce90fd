#pragma once
// The supervisor's judgement for one project and one tick: from the members as scanned,
// the board's queues and the memory read this tick, which members to start, restart or
// tell something, what to note in the log, and what to remember for the next tick. It
// runs nothing and touches no file; the pass carries the actions out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session/member_state.h"
#include "core/supervise/memory.h"
#include "core/supervise/queues.h"

namespace qmr {

struct SupervisorAction {
  enum class Kind { Start, Restart, Tell, Note };
  Kind kind = Kind::Note;
  std::string member;   // for a start, the member's name; "-" for a note about a queue
  std::string role;     // start only
  std::string suffix;   // start only; empty when the member was started without one
  std::string message;  // tell only: what is typed into the member's session
  std::string text;     // what the log says after the kind's word

  friend bool operator==(const SupervisorAction&, const SupervisorAction&) = default;
};

// "start", "restart", "tell" or "note": the action's word in the log.
std::string_view action_word(SupervisorAction::Kind kind);

struct SupervisorDecision {
  std::vector<SupervisorAction> actions;  // in the order they are carried out
  Memory memory;                          // to be kept for the next tick
};

struct TickClock {
  std::optional<uint32_t> local_minutes;  // minutes of the local day; none when unknown
  int64_t now = 0;                        // UTC Unix seconds of this tick
};

// The work waiting for the member: its role's queue, and for a developer also what came
// back on its branch; none when any of it could not be read.
std::optional<std::vector<std::string>> member_queue(const Member& member, const Queues& queues);

// Whether what is remembered about a task may be forgotten: the board was read and shows it
// done or not at all, and no member holds it actively (nor could fail to say).
bool task_settled(const Queues& queues, const std::vector<Member>& members,
                  const std::string& task);

// A message to a member whose task left "waiting-for-person" while it waited.
SupervisorAction make_nudge(const std::string& member, const std::string& task, bool cannot_tell);

SupervisorAction start_action(const Member& member, std::string text);

// Members come in scan order; `memory` is the memory read this tick. Never fails.
SupervisorDecision decide(const std::vector<Member>& members, const Queues& queues,
                          const Memory& memory, const TickClock& clock,
                          uint64_t silence_seconds);

// The messages the supervisor types into a member's session.
inline constexpr std::string_view kQueueNudge =
    "There is work in your queue: go through \"Finding work\" in your instructions again.";
inline constexpr std::string_view kLimitPassed =
    "The usage limit has passed. Carry on with what you were doing.";
std::string person_answered_message(std::string_view task);
std::string moved_on_message(std::string_view task);

}  // namespace qmr
