#pragma once
// The records every task-provider operation takes and gives, whichever provider keeps
// the board. Every record owns its texts; providers hand out copies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/result.h"

namespace qmr {

// Position is the value; the name is the only text form.
enum class TaskState : uint8_t {
  NotStarted,
  InProgress,
  WaitingForPerson,
  BeingChecked,
  ReadyToPublish,
  Done,
  Paused,
};
inline constexpr TaskState kTaskStates[] = {
    TaskState::NotStarted,   TaskState::InProgress, TaskState::WaitingForPerson,
    TaskState::BeingChecked, TaskState::ReadyToPublish, TaskState::Done,
    TaskState::Paused,
};

// Something a person puts on a task.
enum class Marking : uint8_t { Released, ReportWanted };
inline constexpr Marking kMarkings[] = {Marking::Released, Marking::ReportWanted};

enum class Verdict : uint8_t { Approved, Changes };

std::string_view state_name(TaskState s);
std::string_view marking_name(Marking m);
std::string_view verdict_name(Verdict v);

// Who did something: a member has a role, a person none.
struct Actor {
  std::string id;
  std::optional<std::string> role;
  friend bool operator==(const Actor&, const Actor&) = default;
};

struct Task {
  std::string id;
  std::string reference;
  std::string title;
  std::string description;
  TaskState state = TaskState::NotStarted;
  Actor author;
  std::string created_at;
  std::optional<Actor> assignee;
  std::vector<Marking> marks;
  std::vector<std::string> blocked_by;
  friend bool operator==(const Task&, const Task&) = default;
};

struct Note {
  Actor author;
  std::string written_at;
  std::string text;
  std::optional<std::string> about;  // the commit a remark is about
  friend bool operator==(const Note&, const Note&) = default;
};

struct Move {
  Actor by;
  std::string reason;  // empty when none was given
  TaskState state = TaskState::NotStarted;
  friend bool operator==(const Move&, const Move&) = default;
};

struct Change {
  std::string branch;
  std::string commit;
  std::string summary;
  friend bool operator==(const Change&, const Change&) = default;
};

// A change offered for checking.
struct Request {
  std::string id;
  std::string task;
  Change change;
  std::optional<Actor> asked_of;
  friend bool operator==(const Request&, const Request&) = default;
};

// Where a request stands.
struct Standing {
  enum class Kind : uint8_t { NoVerdict, NotCleared, Recorded, Unknown };
  Kind kind = Kind::NoVerdict;
  std::string why;  // NotCleared, Unknown
  // Recorded:
  Verdict verdict = Verdict::Approved;
  std::string text;  // reasons with "changes", findings with "approved"
  std::string request;
  Actor by;
  std::string at;

  static Standing no_verdict() { return Standing{}; }
  static Standing not_cleared(std::string why);
  static Standing recorded(Verdict verdict, std::string text, std::string request, Actor by,
                           std::string at);
  static Standing unknown(std::string why);
  friend bool operator==(const Standing&, const Standing&) = default;
};

// Something a provider could not read or believe, reported next to its answers.
struct Concern {
  std::optional<std::string> about;  // a task id; none for the board as a whole
  std::string message;
  friend bool operator==(const Concern&, const Concern&) = default;
};

// Who holds a task's claim; `held_by` and `since` are both present or both absent.
struct ClaimHolder {
  std::string task;
  std::optional<Actor> held_by;
  std::optional<std::string> since;
  friend bool operator==(const ClaimHolder&, const ClaimHolder&) = default;
};

// The answer of `claim`: taken, or the holder of a claim somebody else holds.
struct ClaimOutcome {
  bool taken = false;
  std::optional<ClaimHolder> held;  // present exactly when not taken
  friend bool operator==(const ClaimOutcome&, const ClaimOutcome&) = default;
};

struct Trunk {
  std::string name;
  std::optional<std::string> commit;  // none when the branch has no commit yet
  friend bool operator==(const Trunk&, const Trunk&) = default;
};

struct Fetched {
  Change change;
  std::string local_ref;  // "refs/changes/" + the request id
  bool arrived = false;   // this call brought the commit over from origin
  friend bool operator==(const Fetched&, const Fetched&) = default;
};

struct SyncOutcome {
  enum class Kind : uint8_t { NoRemote, Synced };
  Kind kind = Kind::NoRemote;
  uint64_t pushed = 0;
  uint64_t fetched = 0;
  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// What a provider can do.
struct Supports {
  bool works_offline = false;
  bool has_web_view = false;
  bool can_publish_from_remote = false;
  bool tells_somebody = false;
  bool can_mark = false;
  bool can_relate_tasks = false;
  bool can_fetch_change = false;
  friend bool operator==(const Supports&, const Supports&) = default;
};

// What a task list asks for; every present part must hold.
struct ListFilter {
  std::vector<TaskState> states;
  std::vector<Marking> marks;
  std::optional<Actor> mine;
  bool unclaimed = false;
  std::optional<bool> blocked;
  std::optional<std::string> since;
  std::optional<std::string> text;
};

// The error of a provider operation. Each kind but Coded carries one complete sentence;
// Coded carries a refusal that callers recognise by its code.
struct TaskError {
  enum class Kind : uint8_t { Missing, Unsupported, AskFailed, Refused, Coded };
  Kind kind = Kind::AskFailed;
  std::string sentence;  // every kind; for Coded the refusal's text
  Refusal refusal;       // Coded only

  static TaskError missing(std::string sentence);
  static TaskError unsupported(std::string sentence);
  static TaskError ask_failed(std::string sentence);
  static TaskError refused(std::string sentence);
  static TaskError coded(Refusal refusal);
};

// The state or marking named exactly (bytes, case included, no trimming), or Refused
// with the list of known names.
Result<TaskState, TaskError> parse_state(std::string_view text);
Result<Marking, TaskError> parse_marking(std::string_view text);

}  // namespace qmr
