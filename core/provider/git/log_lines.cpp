/*
 * Cuts chunk contents into lines and makes each a LoggedEvent that views the bytes git answered
 * instead of copying them. events_of first gathers the owners of those bytes into one EventLog,
 * which its events then share, so the views hold for as long as an event keeps that log. A line
 * goes through parse_plain_head first and through the full parse_event only when that gives
 * nothing. The accessors answer from the held event when there is one, and otherwise from short
 * spans into the line.
 */
#include "core/provider/git/log_lines.h"

#include <algorithm>
#include <functional>

#include "core/text.h"

namespace qmr {
namespace log_read {

// None both for a ref outside the prefix and for a rest that split_actor_id refuses; the log is
// still read then, only without an actor.
std::optional<std::string> log_actor_of(std::string_view ref) {
  if (ref.substr(0, kLogPrefix.size()) != kLogPrefix) return std::nullopt;
  auto id = split_actor_id(ref.substr(kLogPrefix.size()));
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Appends to `out` and stops at the first bad line, leaving the events before it in `out`, so a
// caller must drop them on an error. Line numbers count from 1 at the start of `content`, which
// may be only the tail of a chunk.
std::optional<LogError> read_lines(const std::shared_ptr<const EventLog>& log,
                                   const std::string& file, std::string_view content,
                                   std::vector<LoggedEvent>& out) {
  const std::string& ref = log->ref;
  uint64_t number = 0;
  while (!content.empty()) {
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A line feed ends a line rather than starting another: "a\nb\n" leaves nothing after "b" and
    // gives two lines, while "a\n\n" does reach the blank line and is refused.
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    ++number;
    if (!text::is_valid_utf8(line))
      return LogError::bad_line(ref, file,
                                "not text \u2014 " + std::to_string(line.size()) +
                                    " bytes that are not UTF-8",
                                "", number);
    if (text::is_blank(line))
      return LogError::bad_line(ref, file, "an empty line is not an event", "", number);
    if (auto plain = parse_plain_head(line)) {
      out.emplace_back(*plain, line, log);
      continue;
    }
    auto event = parse_event(line);
    if (!event) {
      // The detail is cut after 200 characters, not bytes, so a multi-byte character is never
      // split.
      std::u32string chars = text::decode(line);
      std::string detail = chars.size() > 200 ? text::encode(std::u32string_view(chars).substr(0, 200)) + "\u2026"
                                              : std::string(line);
      return LogError::bad_line(ref, file, event.error(), detail, number);
    }
    out.emplace_back(std::move(*event), line, log);
  }
  return std::nullopt;
}

uint64_t line_count(std::string_view content) {
  // A last line without its feed counts too: "a\nb" has one feed and two lines, "a\nb\n" two feeds
  // and two lines, and empty content none.
  auto feeds = static_cast<uint64_t>(std::count(content.begin(), content.end(), '\n'));
  return feeds + (!content.empty() && content.back() != '\n' ? 1 : 0);
}

ReadLog read_log_of(const std::string& ref, const std::string& tip,
                    const std::vector<TreeEntry>& matched, const std::vector<Blob>& contents) {
  ReadLog log{ref, tip, {}};
  for (std::size_t i = 0; i < matched.size() && i < contents.size(); ++i)
    log.chunks.push_back(ReadChunk{matched[i].name, matched[i].object, line_count(contents[i].bytes)});
  return log;
}

// `contents` is indexed by the positions of `matched`, so the two must run in parallel.
Result<std::vector<LoggedEvent>, LogError> events_of(const std::string& ref,
                                                     const std::vector<TreeEntry>& matched,
                                                     const std::vector<Blob>& contents) {
  std::vector<LoggedEvent> events;
  std::size_t lines = 0;
  EventLog held{ref, log_actor_of(ref), {}};
  for (const Blob& content : contents) {
    // Only a size to reserve: it is one too many for each content that ends in a line feed.
    lines += static_cast<std::size_t>(std::count(content.bytes.begin(), content.bytes.end(), '\n')) + 1;
    // Contents cut from the same git answer share an owner, which is listed once; line_keeper
    // walks this list.
    if (std::find(held.bytes.begin(), held.bytes.end(), content.owner) == held.bytes.end())
      held.bytes.push_back(content.owner);
  }
  events.reserve(lines);
  auto log = std::make_shared<const EventLog>(std::move(held));
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (auto bad = read_lines(log, matched[i].name, contents[i].bytes, events)) return err(std::move(*bad));
  }
  return events;
}

}  // namespace log_read

const std::string& LoggedEvent::log_ref() const {
  // An event without a log still has to return a reference, so an empty log that lives as long as
  // the program stands in.
  static const EventLog kNone;
  return (log ? *log : kNone).ref;
}

const std::optional<std::string>& LoggedEvent::log_actor() const {
  static const EventLog kNone;
  return (log ? *log : kNone).actor;
}

std::shared_ptr<const void> LoggedEvent::line_keeper() const {
  if (held_ || !log || line.empty()) return nullptr;
  // The line may point into a different string than the one compared, and the built-in <= promises
  // no order there; std::less_equal does for pointers.
  std::less_equal<const char*> not_after;
  for (const auto& bytes : log->bytes) {
    if (!bytes) continue;
    const char* begin = bytes->data();
    // The line must lie wholly inside one of the log's strings. The whole log is then returned,
    // since it owns them all.
    if (not_after(begin, line.data()) && not_after(line.data() + line.size(), begin + bytes->size()))
      return log;
  }
  return nullptr;
}

LoggedEvent::LoggedEvent(const PlainHead& head, std::string_view line, std::shared_ptr<const EventLog> log)
    : line(line), log(std::move(log)), counter_(head.counter), kind_(head.kind), has_task_(head.has_task) {
  // Spans store offsets and sizes in 16 bits. A line of 65535 bytes still fits; from 65536 on the
  // event is parsed whole and held instead, and the spans stay unset.
  if (line.size() > UINT16_MAX) {
    // parse_event reads a plain line to the same members, its body included.
    auto whole = parse_event(line);
    held_ = std::make_shared<const Event>(whole ? std::move(*whole) : parse_plain_event(line).value_or(Event{}));
    return;
  }
  auto place = [](const LineSpan& s) {
    return ShortSpan{static_cast<uint16_t>(s.at), static_cast<uint16_t>(s.size)};
  };
  id_ = place(head.id);
  kind_text_ = place(head.kind_text);
  task_ = place(head.task);
  actor_ = place(head.actor);
  at_ = place(head.at);
}

LoggedEvent::LoggedEvent(Event event, std::string_view line, std::shared_ptr<const EventLog> log)
    : line(line), log(std::move(log)), held_(std::make_shared<const Event>(std::move(event))) {}

std::optional<std::string_view> LoggedEvent::task() const {
  if (held_) return held_->task ? std::optional<std::string_view>(*held_->task) : std::nullopt;
  return has_task_ ? std::optional<std::string_view>(task_.in(line)) : std::nullopt;
}

Event whole_event(const LoggedEvent& e) {
  if (const Event* held = e.held()) return *held;
  // An event that is not held has only its head's spans, so the line is parsed again; its bytes
  // must still be alive.
  if (auto read = parse_event(e.line)) return std::move(*read);
  return parse_plain_event(e.line).value_or(Event{});
}

Result<std::vector<LoggedEvent>, LogError> chunk_events(
    const std::string& ref, const std::vector<std::string>& names,
    const std::shared_ptr<const std::string>& bytes, const std::vector<std::string_view>& chunks) {
  std::vector<TreeEntry> entries;
  // events_of takes only the name from an entry, to tell where a bad line is, so the other fields
  // have no effect here.
  for (const std::string& name : names) entries.push_back(TreeEntry{"100644", "blob", "", name});
  std::vector<log_read::Blob> contents;
  // Each chunk must be a view into `bytes`, the one owner named for them all.
  for (std::string_view chunk : chunks) contents.push_back(log_read::Blob{chunk, bytes});
  return log_read::events_of(ref, entries, contents);
}

}  // namespace qmr
