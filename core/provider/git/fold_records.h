#pragma once
// The records that exist only while the event logs are folded into a board: the actors
// and the keys they announced, why an event does not count, and the working state the
// walk fills and the board assembly consumes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/provider/git/note_list.h"
#include "core/task/model.h"

namespace qmr {

// An event's place in the fold order (0 for the first event walked).
using Position = std::size_t;
// An event's place in the list of events as the logs were read.
using ReadIndex = std::size_t;

struct ActorEntry {
  std::string public_key;  // as announced, untrimmed
  std::string machine;
  std::string role;
  friend bool operator==(const ActorEntry&, const ActorEntry&) = default;
};

struct SecondName {
  ReadIndex read_index = 0;  // of its first accepted announcement
  std::string first;         // the actor id that announced the same seat first
  friend bool operator==(const SecondName&, const SecondName&) = default;
};

struct ActorTable {
  std::unordered_map<std::string, ActorEntry> actors;
  // The announcement of a second, different key.
  std::unordered_map<std::string, ReadIndex> rekeyed;
  std::unordered_map<std::string, SecondName> second_names;
};

// Why an event does not count. The tag values are fixed.
struct Objection {
  enum class Tag : uint8_t {
    NoTask = 0,
    UnknownTask = 1,  // payload: the task id
    CreatedTwice = 2,
    OfferedTwice = 3,
    SharedOfferName = 4,  // payload: the actors, joined by ", "
    ForeignLog = 5,       // payload: the log's actor id
    NotALog = 6,          // payload: the log's ref name
    WrongTask = 7,        // payload: the request's task
    WrongCommit = 8,      // payload: the request's commit
    UnreadableLog = 9,    // payload: the log's message
    MissingField = 10,    // payload: the member's name
    UnknownState = 11,    // payload: the state text
    UnknownMarking = 12,  // payload: the mark text
    UnknownVerdict = 13,  // payload: the verdict text
    ChangesWithoutReasons = 14,
    UnknownRequest = 15,  // payload: the request id
    AfterIntegration = 16,
    NoMachine = 17,
    PersonSameMachine = 18,
    OwnChange = 19,
    Unsigned = 20,
    SecondKey = 21,
    SecondName = 22,  // payload: the seat's first actor id
    AfterRekey = 23,
    UnknownKind = 24,  // payload: the kind's name
  };
  Tag tag = Tag::NoTask;
  std::string payload;  // empty for the tags that carry none

  friend bool operator==(const Objection&, const Objection&) = default;
};

struct MoveRecord {
  std::string at;
  std::string by;      // actor id
  std::string reason;  // empty when none was given
  TaskState state = TaskState::NotStarted;
  friend bool operator==(const MoveRecord&, const MoveRecord&) = default;
};

struct RequestRecord {
  std::string id;
  std::string task;
  std::string branch;
  std::string commit;
  std::string summary;
  std::optional<std::string> asked_of;
  std::optional<std::string> asked_of_role;
  friend bool operator==(const RequestRecord&, const RequestRecord&) = default;
};

struct VerdictRecord {
  Verdict verdict = Verdict::Approved;
  std::string text;  // findings of an approval, reasons of a request for changes
  std::string request;
  std::string actor;
  std::string at;
  std::optional<std::string> sig;
  Position position = 0;
  std::string task;  // trimmed
  std::string commit;
};

// Everything counted events said about one task id, created or not.
struct TaskRecord {
  NoteList notes;
  std::vector<Marking> marks;         // each once, in the order last set
  std::vector<std::string> blockers;  // each once, in the order last set
  std::vector<Change> changes;
  std::vector<MoveRecord> moves;
  std::vector<Position> mentions;  // every event that counted against the task
  std::optional<Task> created;
  std::optional<TaskState> state;
};

struct FoldState {
  std::vector<std::string> created_order;  // an id may occur twice
  std::vector<std::string> offer_order;
  std::vector<std::pair<Position, Objection>> pending_objections;
  std::unordered_map<std::string, TaskRecord> task_records;
  std::unordered_map<std::string, RequestRecord> requests;
  std::unordered_map<std::string, std::string> offered_by;
  std::unordered_map<std::string, std::vector<VerdictRecord>> verdicts;
  std::unordered_map<std::string, ActorEntry> actors;
  std::unordered_map<std::string, ReadIndex> rekeyed;
  std::unordered_map<std::string, SecondName> second_names;
  std::unordered_map<ReadIndex, Objection> offer_objections;
  std::unordered_map<std::string, std::vector<Position>> integrations;
  std::unordered_map<std::string, Position> offer_position;
  std::unordered_map<std::string, std::vector<std::pair<Position, std::string>>> integrated_commits;
  std::unordered_map<std::string, Position> reopened_at;

  void object(Position p, Objection::Tag tag, std::string payload = {}) {
    pending_objections.emplace_back(p, Objection{tag, std::move(payload)});
  }
};

}  // namespace qmr
