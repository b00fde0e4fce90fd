#pragma once
// Reads a record out of a tool answer the tool writes without a record of its own (the
// claims list; the answers with one are read with it, see core/record.h): by key from an
// object (unknown keys skipped, a known key twice a fault) or by position from an array
// (exactly one element per field). A fault is the JSON reader's text with its place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qmr::app::wire {

// One field of a record: its name, whether it must be there, and how it is read into
// the record. An optional field never sees null (it stays none) unless `reads_null`: then
// only its absence is allowed and a null goes to its reader like any other value.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  Result<Unit, json::Error> (*read)(std::string_view text, const json::Value& v, R& record);
  bool reads_null = false;
};

template <class R, std::size_t N>
Result<R, json::Error> read_record(std::string_view text, const json::Value& v, std::string_view record_name,
                             const Field<R> (&fields)[N]) {
  R record{};
  const std::string expected = "struct " + std::string(record_name);
  auto read_one = [&](const Field<R>& field, const json::Value& value) -> Result<Unit, json::Error> {
    if (!field.required && !field.reads_null && value.is_null()) return Unit{};
    return field.read(text, value, record);
  };
  if (v.is_object()) {
    bool seen[N] = {};
    for (const json::Member& m : v.members) {
      std::size_t i = 0;
      while (i < N && fields[i].name != m.key) ++i;
      if (i == N) continue;
      if (seen[i]) return err(json::duplicate_field(text, m));
      seen[i] = true;
      if (auto r = read_one(fields[i], m.value); !r) return err(r.error());
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) return err(json::missing_field(text, v, fields[i].name));
    }
    return record;
  }
  if (v.is_array()) {
    if (v.items.size() != N) {
      return err(json::error_at(text, v.end,
                                "invalid length " + std::to_string(v.items.size()) +
                                    ", expected " + expected + " with " + std::to_string(N) +
                                    " elements"));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto r = read_one(fields[i], v.items[i]); !r) return err(r.error());
    }
    return record;
  }
  return err(json::invalid_type(text, v, expected));
}

inline Result<Unit, json::Error> read_text(std::string_view text, const json::Value& v, std::string& into) {
  auto s = json::as_string(text, v);
  if (!s) return err(s.error());
  into = std::move(*s);
  return Unit{};
}

inline Result<Unit, json::Error> read_optional_text(std::string_view text, const json::Value& v,
                                       std::optional<std::string>& into) {
  std::string s;
  if (auto r = read_text(text, v, s); !r) return r;
  into = std::move(s);
  return Unit{};
}

inline Result<Unit, json::Error> read_texts(std::string_view text, const json::Value& v, std::vector<std::string>& into) {
  if (!v.is_array()) return err(json::invalid_type(text, v, "a sequence"));
  for (const json::Value& item : v.items) {
    std::string s;
    if (auto r = read_text(text, item, s); !r) return r;
    into.push_back(std::move(s));
  }
  return Unit{};
}

inline Result<Unit, json::Error> read_flag(std::string_view text, const json::Value& v, bool& into) {
  auto b = json::as_bool(text, v);
  if (!b) return err(b.error());
  into = *b;
  return Unit{};
}

// A whole number not below 0 that may be missing.
inline Result<Unit, json::Error> read_optional_count(std::string_view text, const json::Value& v,
                                                     std::optional<uint64_t>& into) {
  auto n = json::as_u64(text, v);
  if (!n) return err(n.error());
  into = *n;
  return Unit{};
}

template <class T, class ReadOne>
Result<Unit, json::Error> read_list(std::string_view text, const json::Value& v, std::vector<T>& into,
                              ReadOne read_one) {
  if (!v.is_array()) return err(json::invalid_type(text, v, "a sequence"));
  for (const json::Value& item : v.items) {
    auto r = read_one(text, item);
    if (!r) return err(r.error());
    into.push_back(std::move(*r));
  }
  return Unit{};
}

}  // namespace qmr::app::wire
