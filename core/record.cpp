/*
 * Reads parsed JSON into plain values and records, and writes plain values back as JSON. Errors
 * made here pass through one function that drops their position when the value came from the page.
 * Records are read through a list of slots, one for each member, so a single routine serves both
 * the object form and the array form of every record type; it stops at the first error.
 */
#include "core/record.h"

#include <algorithm>
#include <limits>

#include "core/text.h"

namespace qmr::record {

Error at_source(const Source& src, Error e) {
  // The page's value is no text the person could look into.
  if (src.mode == Mode::Value) e.has_position = false;
  return e;
}

namespace {

// On an error `out` keeps the value it had; it is assigned only after the conversion has
// succeeded.
template <class T>
Done take(const Source& src, Result<T, Error> r, T& out) {
  if (!r) return err(at_source(src, std::move(r.error())));
  out = std::move(*r);
  return Unit{};
}

Error plain(const Source& src, std::size_t offset, std::string message) {
  return at_source(src, json::error_at(src.text, offset, std::move(message)));
}

}  // namespace

Done read_value(const Source& src, const json::Value& v, bool& out) {
  return take(src, json::as_bool(src.text, v), out);
}
Done read_value(const Source& src, const json::Value& v, std::string& out) {
  return take(src, json::as_string(src.text, v), out);
}
Done read_value(const Source& src, const json::Value& v, uint32_t& out) {
  return take(src, json::as_u32(src.text, v), out);
}
Done read_value(const Source& src, const json::Value& v, uint64_t& out) {
  return take(src, json::as_u64(src.text, v), out);
}
Done read_value(const Source& src, const json::Value& v, int32_t& out) {
  // Read as 64 bits first and then checked against the range: 2147483648 fits the wide type but is
  // one more than an int32_t can hold, and the bare cast would turn it into -2147483648.
  auto wide = json::as_i64(src.text, v);
  if (!wide) return err(at_source(src, std::move(wide.error())));
  if (*wide < std::numeric_limits<int32_t>::min() || *wide > std::numeric_limits<int32_t>::max())
    return err(at_source(src, json::invalid_value(src.text, v, "i32")));
  out = static_cast<int32_t>(*wide);
  return Unit{};
}
Done read_value(const Source& src, const json::Value& v, int64_t& out) {
  return take(src, json::as_i64(src.text, v), out);
}

// The slots write straight into the caller's record, so after an error the members read before it
// stay changed. Start from a fresh record, as read_text and read_parsed do.
Done read_fields(const Source& src, const json::Value& v, std::string_view name,
                 const std::vector<FieldSlot>& slots, bool object_only) {
  const std::string expected = "struct " + std::string(name);
  if (v.is_object()) {
    std::vector<const json::Member*> order;
    for (const json::Member& m : v.members) order.push_back(&m);
    // The order also decides which of several errors is reported first. The sort is stable, so
    // equal keys keep their order and the later one wins below: b=1, a=2, b=3 sorts to a=2, b=1,
    // b=3 and ends as a=2, b=3.
    if (src.mode == Mode::Value) {
      // Keys in byte order, one each (the later of a repeated key).
      std::stable_sort(order.begin(), order.end(),
                       [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
      std::vector<const json::Member*> unique;
      for (const json::Member* m : order) {
        if (!unique.empty() && unique.back()->key == m->key)
          unique.back() = m;
        else
          unique.push_back(m);
      }
      order = std::move(unique);
    }
    std::vector<bool> seen(slots.size(), false);
    for (const json::Member* m : order) {
      auto slot = std::find_if(slots.begin(), slots.end(),
                               [&](const FieldSlot& s) { return s.key == m->key; });
      // Unknown keys leave before the check for repeats, so an unknown key may occur twice even in
      // a text.
      if (slot == slots.end()) continue;
      const std::size_t i = static_cast<std::size_t>(slot - slots.begin());
      if (seen[i]) return err(at_source(src, json::duplicate_field(src.text, *m)));
      seen[i] = true;
      if (auto r = slot->read(m->value); !r) return r;
    }
    // Only a Required member is missed here; one of the other kinds keeps the value the record
    // already had.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (!seen[i] && slots[i].need == Need::Required)
        return err(at_source(src, json::missing_field(src.text, v, slots[i].key)));
    }
    return Unit{};
  }
  if (!v.is_array() || object_only)
    return err(at_source(src, json::invalid_type(src.text, v, expected)));

  // Items go by position, so the shortest array must reach the last Required or Nullable slot,
  // including a Default one that stands before it. ReadyAnswerItem has seven members, and the
  // fifth, "why", is the last of that kind: `least` is 5, and arrays of 5 to 7 items pass.
  std::size_t least = 0;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].need == Need::Required || slots[i].need == Need::Nullable) least = i + 1;
  const std::size_t given = v.items.size();
  if (given < least)
    return err(plain(src, v.end,
                     "invalid length " + std::to_string(given) + ", expected " + expected + " with " +
                         std::to_string(slots.size()) + " elements"));
  // Both modes refuse surplus items but word it differently. In a text the error points at the
  // first item too many: index 7 for an array of eight read into seven slots.
  if (given > slots.size()) {
    if (src.mode == Mode::Value)
      return err(plain(src, v.end,
                       "invalid length " + std::to_string(given) + ", expected fewer elements in array"));
    return err(plain(src, v.items[slots.size()].begin, "trailing characters"));
  }
  // Runs to `given`, not to the number of slots: members past the array's end keep their defaults.
  for (std::size_t i = 0; i < given; ++i) {
    if (auto r = slots[i].read(v.items[i]); !r) return r;
  }
  return Unit{};
}

void append_text(std::string& out, std::string_view text) {
  if (text::is_valid_utf8(text)) {
    json::append_quoted(out, text);
  } else {
    // A JSON text is UTF-8: bytes that are not show as U+FFFD, as json_quote writes them.
    json::append_quoted(out, text::lossy_utf8(text));
  }
}

void write_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_value(std::string& out, const std::string& v) { append_text(out, v); }
void write_value(std::string& out, uint32_t v) { out += std::to_string(v); }
void write_value(std::string& out, uint64_t v) { out += std::to_string(v); }
void write_value(std::string& out, int32_t v) { out += std::to_string(v); }
void write_value(std::string& out, int64_t v) { out += std::to_string(v); }

// An empty text, "-5" and "1.5" all give none, as a sign or a point is no digit.
std::optional<Digits> digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return Digits{std::string(text)};
}

// Written without quotation marks or escaping, so the text should come from `digits`, which lets
// nothing but digits through.
void write_value(std::string& out, const Digits& v) { out += v.text; }

void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  // Two spaces a level: depth 2 gives a line feed and four spaces.
  out.append(2 * depth, ' ');
}

}  // namespace qmr::record
