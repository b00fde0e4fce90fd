/*
 * Turns the JSON text of one call into typed argument values, or into the refusal text the page
 * sees. The constructor parses once. Each typed read then finds its key through value() and checks
 * the kind, and where needed the range, of what it found. A failure from value() is passed on
 * unchanged, while a mismatch is worded with invalid(), which names the key and the command. Reads
 * change nothing, so a key can be read again with the same result.
 */
#include "app/core/dispatch/call.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qmr::app {

// Text that does not parse leaves object_ empty, which value() reports as a bytes payload. A text
// such as [1,2] does parse, so there each key counts as missing instead.
Args::Args(std::string command, std::string_view json_text) : command_(std::move(command)) {
  auto v = json::parse(json_text);
  if (v) object_ = std::move(*v);
}

// The pointer leads into object_, so it must not outlive this Args. A key sent as null is found,
// and the caller decides whether null will do.
ArgResult<const json::Value*> Args::value(std::string_view key) const {
  if (!object_)
    return err("command " + command_ + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  const json::Value* v = object_->is_object() ? object_->find(key) : nullptr;
  if (!v) return err("command " + command_ + " missing required key " + std::string(key));
  return v;
}

// get() has no return after its loop, so this must not come back. The format takes a length
// because a string_view need not end in a null character.
void Args::not_read(std::string_view key) const {
  std::fprintf(stderr, "quillmere-app: command %s takes `%.*s`, which its row does not read so\n", command_.c_str(),
               static_cast<int>(key.size()), key.data());
  std::abort();
}

std::string Args::invalid(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
         std::string(description);
}

namespace {
std::string type_mismatch(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}
std::string value_mismatch(const json::Value& v, std::string_view expected) {
  return "invalid value: " + json::describe(v) + ", expected " + std::string(expected);
}
}  // namespace

ArgResult<std::string> Args::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) return err(invalid(key, type_mismatch(**v, "a string")));
  return (*v)->str;
}

// Only a null that was sent gives none; a key left out is still refused as missing.
ArgResult<std::optional<std::string>> Args::text_or_null(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if ((*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return err(invalid(key, type_mismatch(**v, "a string")));
  return std::optional<std::string>((*v)->str);
}

ArgResult<bool> Args::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if ((*v)->kind != json::Kind::Bool) return err(invalid(key, type_mismatch(**v, "a boolean")));
  return (*v)->boolean;
}

ArgResult<uint16_t> Args::u16(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& n = **v;
  // The range is checked before the cast, which would turn 70000 into 4464. Such a number gets the
  // value mismatch below, while 1.5 is no integer and gets the type mismatch.
  if (n.kind == json::Kind::Unsigned && n.u <= std::numeric_limits<uint16_t>::max())
    return static_cast<uint16_t>(n.u);
  if (n.is_integer()) return err(invalid(key, value_mismatch(n, "u16")));
  return err(invalid(key, type_mismatch(n, "u16")));
}

ArgResult<uint64_t> Args::u64(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& n = **v;
  if (n.kind == json::Kind::Unsigned) return n.u;
  // A signed integer is a number of the wrong range, so -1 is an invalid value rather than an
  // invalid type.
  if (n.kind == json::Kind::Signed) return err(invalid(key, value_mismatch(n, "u64")));
  return err(invalid(key, type_mismatch(n, "u64")));
}

ArgResult<json::Value> Args::any(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  return **v;
}

ArgResult<std::string> Args::one_of(std::string_view key,
                                    std::initializer_list<std::string_view> ids) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& s = **v;
  if (!s.is_string()) return err(invalid(key, type_mismatch(s, "string or map")));
  for (std::string_view id : ids)
    if (s.str == id) return s.str;
  // Named as the reader names a fixed set: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
  std::string what;
  std::size_t i = 0;
  for (std::string_view id : ids) {
    if (i > 0) what += ids.size() == 2 ? " or " : ", ";
    what += "`" + std::string(id) + "`";
    ++i;
  }
  if (ids.size() > 2) what = "one of " + what;
  return err(invalid(key, "unknown variant `" + s.str + "`, expected " + what));
}

}  // namespace qmr::app
