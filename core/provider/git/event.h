#pragma once
// One event of an actor's log and the exact bytes of its line; the names of the chunk
// files that hold the lines; the check of an actor id. No I/O here.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/provider/git/log_error.h"
#include "core/result.h"

namespace qmr {

// What happened. A kind this system does not know is kept as Other with its text, so a
// line of a newer writer survives a read and a write.
struct EventKind {
  enum class Id : uint8_t {
    TaskCreated,
    TaskState,
    NoteAdded,
    ChangeSubmitted,
    ChangeRecorded,
    VerdictRecorded,
    TaskIntegrated,
    TaskMarked,
    TaskBlocked,
    Actor,
    Other,
  };
  Id id = Id::Other;
  std::string other;  // the text of an Other kind (may be empty)

  EventKind() = default;
  EventKind(Id known) : id(known) {}  // NOLINT: a known kind reads naturally as a kind
  static EventKind from_text(std::string_view text);
  std::string_view text() const;
  friend bool operator==(const EventKind&, const EventKind&) = default;
};

// Body members by name, iterated in byte order of the names.
using EventBody = std::map<std::string, json::Value>;

struct Event {
  uint32_t v = 1;
  std::string id;
  EventKind kind;
  std::optional<std::string> task;  // absent in "actor" events
  std::string actor;
  uint64_t counter = 0;
  std::string at;
  EventBody body;  // every other member of the line, "sig" included
};

// An event of version 1; a body name given twice keeps the later value.
Event new_event(std::string id, EventKind kind, std::string actor, uint64_t counter,
                std::string at, std::optional<std::string> task,
                std::vector<std::pair<std::string, json::Value>> body);

// The line that is signed: every member but "sig". Fails with ReservedField when the body
// carries one of the event's own names, and with Write when a text of the event is not
// UTF-8 (such a line would make the whole log unreadable).
Result<std::string, LogError> event_line(const Event& event);

// The writer itself: one compact JSON object, the seven own members first, then the body
// in byte order of the names; no checks, "sig" included.
std::string write_event_json(const Event& event);

// Reads one stored line strictly; the error is the reader's message with its position.
Result<Event, std::string> parse_event(std::string_view text);

// The event's own members, its body left empty, for a plain line: one compact object
// whose every value is a string without escapes, a non-negative integer, null or a
// boolean. parse_event gives the same members for such a line; none for any other line
// (and for one parse_event refuses), which parse_event must then read. Checks no UTF-8.
std::optional<Event> parse_plain_event(std::string_view line);

// Where a text lies in a line.
struct LineSpan {
  uint32_t at = 0;
  uint32_t size = 0;
  std::string_view in(std::string_view line) const { return line.substr(at, size); }
};

// What parse_plain_event reads, its texts left in the line: a reader that keeps many
// events keeps these instead of an Event each, a fraction of the room. None where
// parse_plain_event gives none, and for a line too long for a span to place.
struct PlainHead {
  uint32_t v = 1;
  EventKind::Id kind = EventKind::Id::Other;
  bool has_task = false;  // "task" is a text, not null
  uint64_t counter = 0;
  LineSpan id, kind_text, task, actor, at;
};
std::optional<PlainHead> parse_plain_head(std::string_view line);

// The text of the body member `name` of a line parse_plain_event read; of a name given
// twice the later counts. None when it is missing or not a string.
std::optional<std::string_view> plain_body_text(std::string_view line, std::string_view name);

// The chunk number when `name` is a chunk file name: "events-", an optional "+", decimal
// digits that fit 32 bits, ".jsonl".
std::optional<uint32_t> chunk_number(std::string_view name);
// The name this system gives chunk `number`: at least four digits, zero-padded.
std::string chunk_file_name(uint32_t number);

// The text itself when it is an actor id <machine>-<role>-<random> (three non-empty
// pieces of 0-9, a-z and _), else NotActorId.
Result<std::string, LogError> split_actor_id(std::string_view text);

// The parts before the first '-', between the first and second, and after the second;
// missing parts are empty. Checks nothing.
std::array<std::string, 3> actor_id_parts(std::string_view text);

}  // namespace qmr
