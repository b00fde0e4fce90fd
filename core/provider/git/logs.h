#pragma once
// Reading every actor's log back and proving, commit by commit, that each one was only
// ever appended to before any of its events may count. A log is all or nothing: one
// fault anywhere withholds all its events and gives exactly one error; the other logs
// still count.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/provider/git/event.h"
#include "core/provider/git/log_error.h"
#include "core/provider/git/log_git.h"
#include "core/provider/git/tips.h"
#include "core/result.h"
#include "core/sys/git.h"

namespace qmr {

// The log events were read from.
struct EventLog {
  std::string ref;                   // "refs/qmr/log/" + the actor id
  std::optional<std::string> actor;  // the ref's actor id when it is well-formed
  // The bytes its events' lines view: kept once, instead of a copy of every line.
  std::vector<std::shared_ptr<const std::string>> bytes;
};

// One event with where it was read. A plain line (parse_plain_head) is kept as the places
// of its own members in it, its body read from it when asked for: a whole Event per line
// costs several times the line itself. Any other line's event is held whole.
class LoggedEvent {
 public:
  LoggedEvent() = default;
  LoggedEvent(const PlainHead& head, std::string_view line, std::shared_ptr<const EventLog> log);
  LoggedEvent(Event event, std::string_view line, std::shared_ptr<const EventLog> log);

  std::string_view line;                // exactly as stored, without its line feed; inside its log's bytes
  std::shared_ptr<const EventLog> log;  // one for all events of a log

  EventKind::Id kind() const { return held_ ? held_->kind.id : kind_; }
  std::string_view kind_text() const { return held_ ? held_->kind.text() : kind_text_.in(line); }
  std::string_view id() const { return held_ ? std::string_view(held_->id) : id_.in(line); }
  std::optional<std::string_view> task() const;
  std::string_view actor() const { return held_ ? std::string_view(held_->actor) : actor_.in(line); }
  uint64_t counter() const { return held_ ? held_->counter : counter_; }
  std::string_view at() const { return held_ ? std::string_view(held_->at) : at_.in(line); }
  // The event held whole, body included; none when its line is plain and read from.
  const Event* held() const { return held_.get(); }

  const std::string& log_ref() const;
  const std::optional<std::string>& log_actor() const;
  // What keeps the bytes its line views: its log, when the line lies in the log's bytes
  // and the event is read from it. None for an event held whole, whose texts are the
  // Event's.
  std::shared_ptr<const void> line_keeper() const;

 private:
  // A place in the line in half the room of a LineSpan: a board keeps one event per line
  // it read, and a plain line longer than these can place is held whole instead.
  struct ShortSpan {
    uint16_t at = 0;
    uint16_t size = 0;
    std::string_view in(std::string_view text) const { return text.substr(at, size); }
  };
  std::shared_ptr<const Event> held_;
  uint64_t counter_ = 0;
  ShortSpan id_, kind_text_, task_, actor_, at_;
  EventKind::Id kind_ = EventKind::Id::Other;
  bool has_task_ = false;
};

// The event with its body, as parse_event reads its line.
Event whole_event(const LoggedEvent& e);

// One chunk of a verified log: its file name, its blob and how many lines it holds.
struct ReadChunk {
  std::string name;
  std::string object;
  uint64_t lines = 0;
  friend bool operator==(const ReadChunk&, const ReadChunk&) = default;
};

// Where a verified log's events came from: the tip it was verified at and its chunks in
// history order; its events are the chunks' lines one after another.
struct ReadLog {
  std::string ref;
  std::string tip;
  std::vector<ReadChunk> chunks;
  friend bool operator==(const ReadLog&, const ReadLog&) = default;
};

struct LogsRead {
  // Every event of every log that verified completely: logs by ref name, each log's
  // chunks in the order its commits added them, each chunk's lines in order.
  std::vector<LoggedEvent> events;
  // One error per log that could not be read or verified.
  std::vector<LogError> unreadable;
  // One notice per log whose remembered history was replaced but whose content verified.
  std::vector<std::string> replaced;
  // The logs the events came from, in the same order.
  std::vector<ReadLog> logs;
};

// What a provider keeps between reads: the last listing of refs/qmr/ and what was read
// from it. A read that answers a different LogsRead object than the one a board was
// folded from means that board is stale.
struct LogsCache {
  std::optional<std::string> listing;
  std::shared_ptr<const LogsRead> logs;
};

// The logs, read again only when a ref under refs/qmr/ moved since the cached listing.
// Fails only when the refs cannot be listed; the cache is then left as it was.
Result<std::shared_ptr<const LogsRead>, LogError> read_logs(const sys::Git& git, TipsStore& tips,
                                                            LogsCache& cache);

// The listing of every ref under refs/qmr/ that read_logs compares.
Result<std::string, LogError> list_board_refs(const sys::Git& git);
// read_logs with that listing already made.
Result<std::shared_ptr<const LogsRead>, LogError> read_listed_logs(const sys::Git& git,
                                                                   TipsStore& tips,
                                                                   LogsCache& cache,
                                                                   const std::string& listing);

// read_listed_logs without the cache, the content of the blobs in `known` (by id) taken
// from there instead of from git. Nothing is trusted for it: a log is verified exactly
// as strictly, only the bytes come from elsewhere.
LogsRead verify_listing(const sys::Git& git, TipsStore& tips, const std::string& listing,
                        std::unordered_map<std::string, std::string> known);

// The events of a log's chunks (`names` and their contents `chunks`, views into `bytes`,
// in history order), read as a verification reads them.
Result<std::vector<LoggedEvent>, LogError> chunk_events(
    const std::string& ref, const std::vector<std::string>& names,
    const std::shared_ptr<const std::string>& bytes, const std::vector<std::string_view>& chunks);

// What a log gained since a read that verified it: the log as it stands now, the tips
// memory's entry it is verified with now, and the events of only the lines it gained, each
// of those lines followed by a line feed in `lines`.
struct GainedLog {
  ReadLog read;
  Verified verified;
  std::vector<LoggedEvent> events;
  std::string lines;
};

// The log `before` verified at the tips memory's entry `remembered`, verified on to `tip`
// as strictly as a read of it from that entry, handing back only what it gained: the chunks
// that did not change are not read, a grown chunk is parsed only past what it held. None
// whenever the log cannot be settled that way, a fault of the log included: it must then
// be read as any read reads it, which tells the fault. The tips memory moves on only for a
// log settled here.
std::optional<GainedLog> read_gained(const sys::Git& git, TipsStore& tips, const ReadLog& before,
                                     const Verified& remembered, const std::string& tip);

// Lists every log ref and verifies each log. Reads all logs together in a fixed number of
// git runs; a log whose shape the joint reading cannot settle is verified alone.
Result<LogsRead, LogError> verify_logs(const sys::Git& git, TipsStore& tips);

// The same result, every log read as a log the joint reading cannot settle is read: alone,
// with its own git runs. For tests that hold the joint reading to the plain one.
Result<LogsRead, LogError> verify_logs_one_by_one(const sys::Git& git, TipsStore& tips);

// The error of a log whose ref names a missing commit, with the newest commit of it the
// repository still holds as the repair: one that continues the commit the tips memory
// verified, else that commit; none when the memory knows no commit the repository holds.
LogError missing_tip(const sys::Git& git, const TipsStore& tips, const std::string& ref,
                     const std::string& missing);

// The identity of every event-log commit: set on the run that makes the commit, it wins
// over whatever identity the environment or the configuration gives.
inline constexpr std::string_view kLogAuthorName = "quillmere";
inline constexpr std::string_view kLogAuthorEmail = "event-log@quillmere.invalid";

// The blob entries named like chunk files, by chunk number (stable).
std::vector<std::pair<uint32_t, TreeEntry>> chunk_files(const std::vector<TreeEntry>& entries);

// Chunk file name → the blob ids it held, one per commit that added or changed it.
using ChunkVersions = std::map<std::string, std::vector<std::string>>;

// Every version of a chunk must begin with the version before it.
Result<Unit, LogError> check_chunk_growth(const sys::Git& git, const std::string& ref,
                                          const ChunkVersions& versions);

}  // namespace qmr
