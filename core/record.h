#pragma once
// Records read from answers and arguments (the tool's, the app's and the page's) and written
// back: each record lists its members once (`fields`), and one reader and one writer serve
// all of them. A record is read from an object (members in any order, unknown ones
// skipped) or from an array (members by position); the same record read from an answer's
// text reports errors with their place in that text and refuses repeated keys, while read
// from the page's already parsed value it visits keys in byte order and keeps the last of a
// repeated key, as the page's value holds each key once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qmr::record {

enum class Mode { Text, Value };

// Where a value came from: the text it was parsed from (for error places) and how.
struct Source {
  std::string_view text;
  Mode mode = Mode::Text;
};

using Error = json::Error;
using Done = Result<Unit, Error>;
using TextMap = std::map<std::string, std::string>;

// How a member may be left out: never; only in the object form (it is none then, but the
// array form must still hold it); or at the end of either form (it takes its default).
// `Omitted` reads as `Default`, and the writer leaves the member out while it is none
// (answers where a key's absence, not a null, says "none").
enum class Need { Required, Nullable, Default, Omitted };

// A record type R gives `static constexpr std::string_view kName` and
//   template <class S, class F> static void fields(S& self, F&& f)
// calling f(key, need, member) for each member in declaration order. A record without an
// array form also gives `static constexpr bool kObjectOnly = true`.
template <class R>
concept Record = requires { R::kName; };

Error at_source(const Source& src, Error e);

Done read_value(const Source& src, const json::Value& v, bool& out);
Done read_value(const Source& src, const json::Value& v, std::string& out);
Done read_value(const Source& src, const json::Value& v, uint32_t& out);
Done read_value(const Source& src, const json::Value& v, uint64_t& out);
Done read_value(const Source& src, const json::Value& v, int32_t& out);
Done read_value(const Source& src, const json::Value& v, int64_t& out);

template <Record R>
Done read_value(const Source& src, const json::Value& v, R& out);
template <class T>
Done read_value(const Source& src, const json::Value& v, std::optional<T>& out);
template <class T>
Done read_value(const Source& src, const json::Value& v, std::vector<T>& out);
template <class T>
Done read_value(const Source& src, const json::Value& v, std::set<T>& out);
template <class T>
Done read_value(const Source& src, const json::Value& v, std::map<std::string, T>& out);

template <class T>
Done read_value(const Source& src, const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return Unit{};
  }
  T inner{};
  if (auto r = read_value(src, v, inner); !r) return r;
  out = std::move(inner);
  return Unit{};
}

// A sequence's items read one by one, each handed to `add`.
template <class T, class Add>
Done read_items(const Source& src, const json::Value& v, Add&& add) {
  if (!v.is_array()) return err(at_source(src, json::invalid_type(src.text, v, "a sequence")));
  for (const json::Value& item : v.items) {
    T element{};
    if (auto r = read_value(src, item, element); !r) return r;
    add(std::move(element));
  }
  return Unit{};
}

template <class T>
Done read_value(const Source& src, const json::Value& v, std::vector<T>& out) {
  out.clear();
  return read_items<T>(src, v, [&out](T&& element) { out.push_back(std::move(element)); });
}

template <class T>
Done read_value(const Source& src, const json::Value& v, std::set<T>& out) {
  out.clear();
  return read_items<T>(src, v, [&out](T&& element) { out.insert(std::move(element)); });
}

template <class T>
Done read_value(const Source& src, const json::Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return err(at_source(src, json::invalid_type(src.text, v, "a map")));
  out.clear();
  for (const json::Member& m : v.members) {
    T value{};
    if (auto r = read_value(src, m.value, value); !r) return r;
    out.insert_or_assign(m.key, std::move(value));  // a repeated key keeps its last value
  }
  return Unit{};
}

// One member as the generic record reader sees it.
struct FieldSlot {
  std::string_view key;
  Need need;
  std::function<Done(const json::Value&)> read;
};

Done read_fields(const Source& src, const json::Value& v, std::string_view name,
                 const std::vector<FieldSlot>& slots, bool object_only);

template <Record R>
Done read_value(const Source& src, const json::Value& v, R& out) {
  std::vector<FieldSlot> slots;
  R::fields(out, [&](std::string_view key, Need need, auto& member) {
    slots.push_back({key, need, [&src, &member](const json::Value& x) { return read_value(src, x, member); }});
  });
  bool object_only = false;
  if constexpr (requires { R::kObjectOnly; }) object_only = R::kObjectOnly;
  return read_fields(src, v, R::kName, slots, object_only);
}

// Reads a whole text as one record: one JSON value and nothing but white space after it.
template <class R>
Result<R, Error> read_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return err(std::move(v.error()));
  R out{};
  if (auto r = read_value(Source{text, Mode::Text}, *v, out); !r) return err(std::move(r.error()));
  return out;
}

// Reads a record from a value the page sent (errors without a place).
template <class R>
Result<R, Error> read_parsed(const json::Value& v) {
  R out{};
  if (auto r = read_value(Source{{}, Mode::Value}, v, out); !r) return err(std::move(r.error()));
  return out;
}

// ---- writing: compact JSON, members in declaration order, maps by key -------------------
// Texts that are not UTF-8 are written with U+FFFD for their faulty bytes.

// A text in quotation marks, escaped.
void append_text(std::string& out, std::string_view text);

void write_value(std::string& out, bool v);
void write_value(std::string& out, const std::string& v);
void write_value(std::string& out, uint32_t v);
void write_value(std::string& out, uint64_t v);
void write_value(std::string& out, int32_t v);
void write_value(std::string& out, int64_t v);

// A whole number kept as the decimal digits it came as (it may pass every integer type),
// written bare. `digits` gives one only for a text of digits alone.
struct Digits {
  std::string text;
};
std::optional<Digits> digits(std::string_view text);
void write_value(std::string& out, const Digits& v);

template <Record R>
void write_value(std::string& out, const R& v);
template <class T>
void write_value(std::string& out, const std::optional<T>& v);
template <class T>
void write_value(std::string& out, const std::vector<T>& v);
template <class T>
void write_value(std::string& out, const std::set<T>& v);
template <class T>
void write_value(std::string& out, const std::map<std::string, T>& v);

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
    return;
  }
  write_value(out, *v);
}

template <class List>
void write_list(std::string& out, const List& list) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    write_value(out, item);
  }
  out += ']';
}

template <class T>
void write_value(std::string& out, const std::vector<T>& v) {
  write_list(out, v);
}

template <class T>
void write_value(std::string& out, const std::set<T>& v) {
  write_list(out, v);
}

template <class T>
void write_value(std::string& out, const std::map<std::string, T>& v) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += ',';
    first = false;
    append_text(out, key);
    out += ':';
    write_value(out, value);
  }
  out += '}';
}

template <class T>
bool is_none(const T&) {
  return false;
}
template <class T>
bool is_none(const std::optional<T>& v) {
  return !v;
}

// The record's members without the braces, each after a comma unless it is the object's
// first (`first` tells, and is cleared once one is written): for an object whose further
// members the caller writes after these.
template <Record R>
void write_members(std::string& out, const R& v, bool& first) {
  R::fields(v, [&](std::string_view key, Need need, const auto& member) {
    if (need == Need::Omitted && is_none(member)) return;
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, key);
    out += ':';
    write_value(out, member);
  });
}

template <Record R>
void write_value(std::string& out, const R& v) {
  out += '{';
  bool first = true;
  write_members(out, v, first);
  out += '}';
}

template <class T>
std::string write(const T& v) {
  std::string out;
  out.reserve(128);
  write_value(out, v);
  return out;
}

// ---- the indented form, for files a person reads --------------------------------------
// Each member or item on its own line, two spaces deeper than its container, `"key": value`;
// an empty sequence or map stays `[]` / `{}`. Otherwise as the compact form.

// A line break and the indentation of `depth` levels.
void new_line(std::string& out, std::size_t depth);

template <class T>
void write_indented(std::string& out, const T& v, std::size_t depth);
template <Record R>
void write_indented(std::string& out, const R& v, std::size_t depth);
template <class T>
void write_indented(std::string& out, const std::optional<T>& v, std::size_t depth);
template <class T>
void write_indented(std::string& out, const std::vector<T>& v, std::size_t depth);
template <class T>
void write_indented(std::string& out, const std::set<T>& v, std::size_t depth);
template <class T>
void write_indented(std::string& out, const std::map<std::string, T>& v, std::size_t depth);

// Starts an entry of an indented sequence, map or record: the comma after the one before,
// then its own line.
inline void next_entry(std::string& out, bool& first, std::size_t depth) {
  if (!first) out += ',';
  first = false;
  new_line(out, depth);
}

template <class List>
void write_indented_list(std::string& out, const List& list, std::size_t depth) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    next_entry(out, first, depth + 1);
    write_indented(out, item, depth + 1);
  }
  if (!first) new_line(out, depth);
  out += ']';
}

template <class T>
void write_indented(std::string& out, const T& v, std::size_t) {
  write_value(out, v);
}

template <class T>
void write_indented(std::string& out, const std::optional<T>& v, std::size_t depth) {
  if (!v) {
    out += "null";
    return;
  }
  write_indented(out, *v, depth);
}

template <class T>
void write_indented(std::string& out, const std::vector<T>& v, std::size_t depth) {
  write_indented_list(out, v, depth);
}

template <class T>
void write_indented(std::string& out, const std::set<T>& v, std::size_t depth) {
  write_indented_list(out, v, depth);
}

template <class T>
void write_indented(std::string& out, const std::map<std::string, T>& v, std::size_t depth) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    next_entry(out, first, depth + 1);
    append_text(out, key);
    out += ": ";
    write_indented(out, value, depth + 1);
  }
  if (!first) new_line(out, depth);
  out += '}';
}

template <Record R>
void write_indented(std::string& out, const R& v, std::size_t depth) {
  out += '{';
  bool first = true;
  R::fields(v, [&](std::string_view key, Need need, const auto& member) {
    if (need == Need::Omitted && is_none(member)) return;
    next_entry(out, first, depth + 1);
    json::append_quoted(out, key);
    out += ": ";
    write_indented(out, member, depth + 1);
  });
  if (!first) new_line(out, depth);
  out += '}';
}

template <class T>
std::string write_indented(const T& v) {
  std::string out;
  out.reserve(512);
  write_indented(out, v, 0);
  return out;
}

}  // namespace qmr::record
