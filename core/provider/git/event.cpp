/*
 * Turns events into one-line JSON objects and back. Writing puts the event's own members first in
 * a fixed order and then the body with its objects in canonical form. Reading has two ways:
 * parse_event builds the whole event through the JSON reader and words the errors, while the plain
 * readers scan the bytes of a simple line without building values and answer nothing when it is
 * not simple enough. Both ways share the name tables, so one line gives the same own members
 * through either. The last functions handle the numbers in chunk file names and the three pieces
 * of an actor id.
 */
#include "core/provider/git/event.h"

#include <charconv>
#include <cstring>

#include "core/record.h"
#include "core/text.h"

namespace qmr {
namespace {

// The position of a name is the numeric value of its EventKind::Id: kind_id casts an index to the
// enum and EventKind::text indexes back with it. Entries must therefore keep the order of the
// enum, and Other has no entry.
constexpr std::array<std::string_view, 10> kKindNames = {
    "task-created",     "task-state",       "note-added", "change-submitted", "change-recorded",
    "verdict-recorded", "task-integrated", "task-marked", "task-blocked",     "actor"};

// The event's own names, in the order the line carries them.
constexpr std::array<std::string_view, 7> kOwnNames = {"v",     "id",      "kind", "task",
                                                       "actor", "counter", "at"};

// A body value as the line carries it: objects with their members in byte order of the
// names, a name given twice keeping the later value.
void write_value(std::string& out, const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Array:
      out += '[';
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write_value(out, v.items[k]);
      }
      out += ']';
      return;
    case json::Kind::Object: {
      // The map borrows from v: its keys are views and its values pointers into v.members.
      // Assigning in reading order lets the later value win, so {"b":1,"a":2,"b":3} is written as
      // {"a":2,"b":3}.
      std::map<std::string_view, const json::Value*> members;
      for (const json::Member& m : v.members) members[m.key] = &m.value;
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, key);
        out += ':';
        write_value(out, *value);
      }
      out += '}';
      return;
    }
    default:
      out += json::write(v);
      return;
  }
}

// The same shape in memory, so that readers of a body see what a write would give.
json::Value canonical(json::Value v) {
  // Children are made canonical before their parent is rebuilt. Arrays keep the order of their
  // items, since that order carries meaning; only the members of objects are sorted.
  if (v.kind == json::Kind::Array) {
    for (json::Value& item : v.items) item = canonical(std::move(item));
  } else if (v.kind == json::Kind::Object) {
    std::map<std::string, json::Member> members;
    for (json::Member& m : v.members) {
      m.value = canonical(std::move(m.value));
      // The key is copied into the map before the member that holds it is moved away.
      members[m.key] = std::move(m);
    }
    v.members.clear();
    for (auto& [key, m] : members) v.members.push_back(std::move(m));
  }
  return v;
}

// Checks strings at every depth, and the names of members too. Numbers, booleans and null hold no
// text and pass.
bool value_is_text(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::String:
      return text::is_valid_utf8(v.str);
    case json::Kind::Array:
      for (const json::Value& item : v.items)
        if (!value_is_text(item)) return false;
      return true;
    case json::Kind::Object:
      for (const json::Member& m : v.members)
        if (!text::is_valid_utf8(m.key) || !value_is_text(m.value)) return false;
      return true;
    default:
      return true;
  }
}

// Covers each text of the event, including a body member `sig` that event_line then leaves out of
// its output.
bool event_is_text(const Event& e) {
  if (!text::is_valid_utf8(e.id) || !text::is_valid_utf8(e.kind.text()) ||
      !text::is_valid_utf8(e.actor) || !text::is_valid_utf8(e.at) ||
      (e.task && !text::is_valid_utf8(*e.task)))
    return false;
  for (const auto& [name, value] : e.body)
    if (!text::is_valid_utf8(name) || !value_is_text(value)) return false;
  return true;
}

// The event's own members, in the order the line carries them (kOwnNames).
struct EventHead {
  // write_event fills this struct by position, so the order here must match the list there.
  // Several neighbours are strings, and a swap of two of them would still compile.
  uint32_t v = 1;
  std::string id;
  std::string kind;
  std::optional<std::string> task;
  std::string actor;
  uint64_t counter = 0;
  std::string at;
  static constexpr std::string_view kName = "Event";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("v", record::Need::Required, s.v);
    f("id", record::Need::Required, s.id);
    f("kind", record::Need::Required, s.kind);
    f("task", record::Need::Nullable, s.task);
    f("actor", record::Need::Required, s.actor);
    f("counter", record::Need::Required, s.counter);
    f("at", record::Need::Required, s.at);
  }
};

void write_event(std::string& out, const Event& e, bool with_sig) {
  out += '{';
  bool first = true;
  record::write_members(out, EventHead{e.v, e.id, std::string(e.kind.text()), e.task, e.actor, e.counter, e.at},
                        first);
  // The body is no record: its names vary and its values are any JSON, written in the
  // canonical form above that signatures cover.
  for (const auto& [name, value] : e.body) {
    // Only a member `sig` directly in the body is left out; one nested inside another value is
    // still written.
    if (!with_sig && name == "sig") continue;
    // The comma needs no test, because the event's own members already stand before the body.
    out += ',';
    json::append_quoted(out, name);
    out += ':';
    write_value(out, value);
  }
  out += '}';
}

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One member of a plain line: its name, and its value's bytes (a string's without its
// quotation marks).
struct PlainMember {
  std::string_view name;
  std::string_view value;
  enum class Type : uint8_t { String, Number, Null, Boolean } type = Type::Null;
};

// The string that begins at `at` (its opening quotation mark); the position after it, or
// npos when it does not end before `end` or holds a control character.
std::size_t plain_string_end(std::string_view line, std::size_t at, std::size_t end) {
  // A backslash has no special meaning here, as walk_plain has already refused lines that hold
  // one. The first quotation mark found is therefore the closing one.
  for (std::size_t k = at + 1; k < end; ++k) {
    if (line[k] == '"') return k + 1;
    if (static_cast<unsigned char>(line[k]) < 0x20) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Calls `visit` with each member of a plain line in order; false when the line is not
// plain or `visit` says stop.
template <class Visit>
bool walk_plain(std::string_view line, Visit&& visit) {
  using Type = PlainMember::Type;
  // Plain also means no white space between the tokens and nothing after the closing brace, not
  // even a line break.
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  // Without escapes the bytes between two quotation marks are the text itself, so views into the
  // line can stand for the values.
  if (line.find('\\') != std::string_view::npos) return false;
  // The index of the closing brace; no member may reach it or go past it.
  const std::size_t end = line.size() - 1;
  std::size_t at = 1;
  if (at == end) return true;
  while (true) {
    // This also refuses a comma before the closing brace: `at` then stands on the brace, which is
    // no quotation mark.
    if (line[at] != '"') return false;
    std::size_t after = plain_string_end(line, at, end);
    if (after == std::string_view::npos || after >= end || line[after] != ':') return false;
    PlainMember m;
    // In {"id":"x"} the name begins at 1 and `after` is 5, so the name is the 2 bytes from 2. The
    // value begins at 6 and ends before 9, which leaves the 1 byte at 7.
    m.name = line.substr(at + 1, after - at - 2);
    at = after + 1;
    if (at >= end) return false;
    char c = line[at];
    if (c == '"') {
      after = plain_string_end(line, at, end);
      if (after == std::string_view::npos) return false;
      m.value = line.substr(at + 1, after - at - 2);
      m.type = Type::String;
    } else if (c >= '0' && c <= '9') {
      after = at + 1;
      while (after < end && line[after] >= '0' && line[after] <= '9') ++after;
      // JSON allows 0 but not 07.
      if (c == '0' && after > at + 1) return false;
      // Longer than any 64-bit integer: the strict reader decides (it refuses a number
      // too large for a double).
      if (after - at > 20) return false;
      m.value = line.substr(at, after - at);
      m.type = Type::Number;
    } else {
      static constexpr std::string_view kNull = "null", kTrue = "true", kFalse = "false";
      std::string_view rest = line.substr(at, end - at);
      std::string_view word = rest.starts_with(kNull)    ? kNull
                              : rest.starts_with(kTrue)  ? kTrue
                              : rest.starts_with(kFalse) ? kFalse
                                                         : std::string_view();
      // Arrays, objects and negative numbers end up here, so a line that holds one is not plain.
      if (word.empty()) return false;
      after = at + word.size();
      m.value = line.substr(at, word.size());
      m.type = word == kNull ? Type::Null : Type::Boolean;
    }
    at = after;
    // A number such as 1.5 is refused here: the digits stop at the point, which is neither a comma
    // nor the end.
    if (at != end && line[at] != ',') return false;
    // The visitor runs before the rest of the line is checked, so what it has gathered counts only
    // once the walk returns true.
    if (!visit(m)) return false;
    if (at == end) return true;
    ++at;
  }
}

template <class Number>
std::optional<Number> plain_number(const PlainMember& m) {
  if (m.type != PlainMember::Type::Number) return std::nullopt;
  Number n = 0;
  auto done = std::from_chars(m.value.data(), m.value.data() + m.value.size(), n);
  // A value out of range for Number gives nothing instead of wrapping: 4294967296 is refused for
  // uint32_t. The check of the end position makes sure that the digits were read to the last one.
  if (done.ec != std::errc() || done.ptr != m.value.data() + m.value.size()) return std::nullopt;
  return n;
}

EventKind::Id kind_id(std::string_view text) {
  for (std::size_t k = 0; k < kKindNames.size(); ++k) {
    if (kKindNames[k] == text) return static_cast<EventKind::Id>(k);
  }
  // The text of an unknown kind is lost here, so a caller that needs it must keep it.
  return EventKind::Id::Other;
}

std::size_t own_index(std::string_view name) {
  // A name that is not the event's own gives kOwnNames.size(), which callers test for.
  std::size_t own = 0;
  while (own < kOwnNames.size() && kOwnNames[own] != name) ++own;
  return own;
}

}  // namespace

EventKind EventKind::from_text(std::string_view text) {
  EventKind kind(kind_id(text));
  // An unknown kind keeps its text, so that writing the event again gives the same kind.
  if (kind.id == Id::Other) kind.other = std::string(text);
  return kind;
}

std::string_view EventKind::text() const {
  // For Other the view points into this object and must not outlive it; the other names are
  // static.
  if (id == Id::Other) return other;
  return kKindNames[static_cast<std::size_t>(id)];
}

Event new_event(std::string id, EventKind kind, std::string actor, uint64_t counter,
                std::string at, std::optional<std::string> task,
                std::vector<std::pair<std::string, json::Value>> body) {
  Event e;
  e.v = 1;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.actor = std::move(actor);
  e.counter = counter;
  e.at = std::move(at);
  e.task = std::move(task);
  // A name given twice keeps the later value. The event's own names are not refused here but in
  // event_line.
  for (auto& [name, value] : body) e.body[std::move(name)] = canonical(std::move(value));
  return e;
}

Result<std::string, LogError> event_line(const Event& event) {
  // A body member with one of the event's own names would put that name into the line twice, and
  // parse_event refuses such a line as a duplicate.
  if (!event.body.empty()) {
    for (std::string_view own : kOwnNames) {
      if (event.body.count(std::string(own))) return err(LogError::reserved_field(std::string(own)));
    }
  }
  if (!event_is_text(event)) return err(LogError::write("a text in it is not UTF-8"));
  std::string out;
  // Without `sig`, an event gives the same line before and after a signature is added to its body.
  write_event(out, event, false);
  return out;
}

std::string write_event_json(const Event& event) {
  std::string out;
  write_event(out, event, true);
  return out;
}

Result<Event, std::string> parse_event(std::string_view text) {
  std::size_t pos = 0;
  json::Options options;
  // Bounds the nesting of what is read, and with it the recursion of canonical and write_value
  // over the body.
  options.max_depth = 128;
  auto read = json::parse_prefix(text, pos, options);
  if (!read) return err(read.error().text());
  json::Value& object = *read;
  if (!object.is_object()) return err(json::invalid_type(text, object, "struct Event").text());

  Event e;
  bool seen[kOwnNames.size()] = {};
  for (json::Member& m : object.members) {
    std::size_t own = 0;
    while (own < kOwnNames.size() && kOwnNames[own] != m.key) ++own;
    if (own == kOwnNames.size()) {
      // Names outside the event's own go to the body, where a repeated name keeps the later value;
      // a repeated own name is an error.
      e.body.insert_or_assign(m.key, canonical(std::move(m.value)));
      continue;
    }
    if (seen[own]) return err(json::duplicate_field(text, m).text());
    seen[own] = true;
    const json::Value& v = m.value;
    switch (own) {
      case 0: {
        auto r = json::as_u32(text, v);
        if (!r) return err(r.error().text());
        e.v = *r;
        break;
      }
      case 1:
      case 2:
      case 4:
      case 6: {
        auto r = json::as_string(text, v);
        if (!r) return err(r.error().text());
        if (own == 1) e.id = std::move(*r);
        if (own == 2) e.kind = EventKind::from_text(*r);
        if (own == 4) e.actor = std::move(*r);
        if (own == 6) e.at = std::move(*r);
        break;
      }
      case 3: {
        // A null task leaves e.task empty, just as a missing one does.
        if (v.is_null()) break;
        auto r = json::as_string(text, v);
        if (!r) return err(r.error().text());
        e.task = std::move(*r);
        break;
      }
      case 5: {
        auto r = json::as_u64(text, v);
        if (!r) return err(r.error().text());
        e.counter = *r;
        break;
      }
    }
  }
  // Index 3, the task, is not in the list because it may be missing.
  for (std::size_t own : {0, 1, 2, 4, 5, 6}) {
    if (!seen[own]) return err(json::missing_field(text, object, kOwnNames[own]).text());
  }
  while (pos < text.size() && is_json_ws(text[pos])) ++pos;
  // Checked last, so an error in the object itself is reported before anything that follows it.
  if (pos < text.size()) {
    // What follows the object: the reader words that error itself.
    auto whole = json::parse(text, options);
    if (!whole) return err(whole.error().text());
    return err(json::error_at(text, pos + 1, "trailing characters").text());
  }
  return e;
}

std::optional<PlainHead> parse_plain_head(std::string_view line) {
  using Type = PlainMember::Type;
  // Spans hold 32-bit offsets, so a longer line cannot be described by them.
  if (line.size() > UINT32_MAX) return std::nullopt;
  PlainHead head;
  bool seen[kOwnNames.size()] = {};
  auto span = [&](std::string_view text) {
    // The offset is a difference of pointers, so `text` must be a view into `line` and not a copy.
    // The values from walk_plain are such views.
    return LineSpan{static_cast<uint32_t>(text.data() - line.data()), static_cast<uint32_t>(text.size())};
  };
  bool plain = walk_plain(line, [&](const PlainMember& m) {
    std::size_t own = own_index(m.name);
    // Body members are passed over, but they must still be plain for the walk to succeed.
    if (own == kOwnNames.size()) return true;
    // A duplicate gives no head instead of an error; parse_event is the one that words it.
    if (seen[own]) return false;
    seen[own] = true;
    switch (own) {
      case 0: {
        auto v = plain_number<uint32_t>(m);
        if (!v) return false;
        head.v = *v;
        return true;
      }
      case 3:
        if (m.type == Type::Null) return true;
        if (m.type != Type::String) return false;
        head.has_task = true;
        head.task = span(m.value);
        return true;
      case 5: {
        auto counter = plain_number<uint64_t>(m);
        if (!counter) return false;
        head.counter = *counter;
        return true;
      }
      default:
        if (m.type != Type::String) return false;
        if (own == 1) head.id = span(m.value);
        if (own == 2) {
          head.kind = kind_id(m.value);
          head.kind_text = span(m.value);
        }
        if (own == 4) head.actor = span(m.value);
        if (own == 6) head.at = span(m.value);
        return true;
    }
  });
  if (!plain) return std::nullopt;
  for (std::size_t own : {0, 1, 2, 4, 5, 6})
    if (!seen[own]) return std::nullopt;
  return head;
}

std::optional<Event> parse_plain_event(std::string_view line) {
  // Body members in the line are not carried over: the event returned has an empty body.
  // plain_body_text reads a single one of them from the line.
  std::optional<PlainHead> head = parse_plain_head(line);
  if (!head) return std::nullopt;
  Event e;
  e.v = head->v;
  e.id = std::string(head->id.in(line));
  // Only an unknown kind needs its text copied; for the others the id is enough.
  e.kind = head->kind == EventKind::Id::Other ? EventKind::from_text(head->kind_text.in(line))
                                               : EventKind(head->kind);
  if (head->has_task) e.task = std::string(head->task.in(line));
  e.actor = std::string(head->actor.in(line));
  e.counter = head->counter;
  e.at = std::string(head->at.in(line));
  return e;
}

std::optional<std::string_view> plain_body_text(std::string_view line, std::string_view name) {
  // Answers for body members only. The line must already be known as plain, for instance because
  // parse_plain_head accepted it, since a failed walk is not reported here.
  if (own_index(name) != kOwnNames.size()) return std::nullopt;
  // In a plain line no text holds a quotation mark, and a name is the only text followed
  // by a colon: the last `"name":` is the member, found without reading the others.
  bool simple = !name.empty();
  // Names with other characters, and the empty name, take the full walk below.
  for (char c : name) simple = simple && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (simple) {
    // From the last quotation mark back, so that only they are compared.
    const std::size_t size = name.size() + 3;  // the name quoted and a colon
    const char* begin = line.data();
    std::size_t at = std::string_view::npos;
    // `before` counts the leading bytes still to be searched. It starts so that the quoted name
    // and its colon fit behind any mark found, which keeps the compares within the line. In
    // {"id":"x","sig":"ab"}, 21 bytes long, the search for sig starts at 16, passes the mark at 14
    // and matches at 10.
    for (std::size_t before = line.size() < size ? 0 : line.size() - size + 1; before > 0;) {
      const void* quote = memrchr(begin, '"', before);
      if (quote == nullptr) break;
      before = static_cast<std::size_t>(static_cast<const char*>(quote) - begin);
      if (line.compare(before + 1, name.size(), name) == 0 && line.compare(before + 1 + name.size(), 2, "\":") == 0) {
        at = before;
        break;
      }
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t value = at + size;
    // A member whose value is not a string is answered like a missing one.
    if (value >= line.size() || line[value] != '"') return std::nullopt;
    std::size_t end = line.find('"', value + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return line.substr(value + 1, end - value - 1);
  }
  std::optional<std::string_view> found;
  walk_plain(line, [&](const PlainMember& m) {
    if (m.name != name) return true;
    // The last member of the name decides, so a later one that is not a string clears an earlier
    // text. For the same reason the walk does not stop at the first match.
    found.reset();
    if (m.type == PlainMember::Type::String) found = m.value;
    return true;
  });
  return found;
}

std::optional<uint32_t> chunk_number(std::string_view name) {
  static constexpr std::string_view kPrefix = "events-", kSuffix = ".jsonl";
  // At least one character must stand between prefix and suffix. In events-0012.jsonl the middle
  // is the 4 bytes from 7, 0012.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  return text::plus_decimal_u32(
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

std::string chunk_file_name(uint32_t number) {
  std::string digits = std::to_string(number);
  // Pads to four digits and never cuts: 7 gives events-0007.jsonl and 12345 gives
  // events-12345.jsonl. Names therefore sort by number only up to 9999.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "events-" + digits + ".jsonl";
}

Result<std::string, LogError> split_actor_id(std::string_view text) {
  int pieces = 0;
  std::string_view rest = text;
  while (true) {
    std::size_t dash = rest.find('-');
    std::string_view piece = rest.substr(0, dash);
    ++pieces;
    // An empty piece covers the empty text, a dash at either end and two dashes in a row.
    if (piece.empty() || pieces > 3) return err(LogError::not_actor_id(std::string(text)));
    for (char c : piece) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
      if (!ok) return err(LogError::not_actor_id(std::string(text)));
    }
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // Too few pieces show only once the text is used up: a-b is refused here, while a-b_1-2 passes
  // and is returned unchanged.
  if (pieces != 3) return err(LogError::not_actor_id(std::string(text)));
  return std::string(text);
}

std::array<std::string, 3> actor_id_parts(std::string_view text) {
  // Checks nothing: missing pieces stay empty, and the third takes all that is left, so a-b-c-d
  // gives a, b and c-d. Use split_actor_id first where the form matters.
  std::array<std::string, 3> parts;
  std::size_t first = text.find('-');
  parts[0] = std::string(text.substr(0, first));
  if (first == std::string_view::npos) return parts;
  std::string_view rest = text.substr(first + 1);
  std::size_t second = rest.find('-');
  parts[1] = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) parts[2] = std::string(rest.substr(second + 1));
  return parts;
}

}  // namespace qmr
