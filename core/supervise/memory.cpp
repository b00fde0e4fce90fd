#include "core/supervise/memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/json.h"
#include "core/os_error.h"

namespace qmr {

namespace {

using json::Error;
using json::Value;

constexpr std::string_view kFields[] = {"restarted", "started_for", "states", "resume_at",
                                        "reported",  "handled",     "unknown"};

Result<std::set<std::string>, Error> read_set(std::string_view text, const Value& v) {
  if (!v.is_array()) return err(json::invalid_type(text, v, "a sequence"));
  std::set<std::string> out;
  for (const Value& item : v.items) {
    auto s = json::as_string(text, item);
    if (!s) return err(s.error());
    out.insert(std::move(*s));
  }
  return out;
}

// A map whose values are read by `read`; a key written twice keeps its last value.
template <class T, class Read>
Result<std::map<std::string, T>, Error> read_map(std::string_view text, const Value& v,
                                                 Read read) {
  if (!v.is_object()) return err(json::invalid_type(text, v, "a map"));
  std::map<std::string, T> out;
  for (const json::Member& m : v.members) {
    auto value = read(text, m.value);
    if (!value) return err(value.error());
    out.insert_or_assign(m.key, std::move(*value));
  }
  return out;
}

Result<Unit, Error> read_field(std::string_view text, std::size_t index, const Value& v,
                               Memory& memory) {
  switch (index) {
    case 0: {
      auto r = read_set(text, v);
      if (!r) return err(r.error());
      memory.restarted = std::move(*r);
      return Unit{};
    }
    case 1: {
      auto r = read_map<std::set<std::string>>(text, v, read_set);
      if (!r) return err(r.error());
      memory.started_for = std::move(*r);
      return Unit{};
    }
    case 2: {
      if (v.is_null()) {
        memory.states.reset();
        return Unit{};
      }
      auto r = read_map<std::string>(text, v, json::as_string);
      if (!r) return err(r.error());
      memory.states = std::move(*r);
      return Unit{};
    }
    case 3: {
      auto r = read_map<int64_t>(text, v, json::as_i64);
      if (!r) return err(r.error());
      memory.resume_at = std::move(*r);
      return Unit{};
    }
    case 4: {
      auto r = read_set(text, v);
      if (!r) return err(r.error());
      memory.reported = std::move(*r);
      return Unit{};
    }
    case 5: {
      auto r = read_map<std::string>(text, v, json::as_string);
      if (!r) return err(r.error());
      memory.handled = std::move(*r);
      return Unit{};
    }
    default: {
      auto r = read_map<uint32_t>(text, v, json::as_u32);
      if (!r) return err(r.error());
      memory.unknown = std::move(*r);
      return Unit{};
    }
  }
}

Result<std::string, int> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(e);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string memory_path(std::string_view folder, std::string_view project) {
  std::string path(folder);
  path += '/';
  path += project;
  path += ".json";
  return path;
}

Result<Memory, std::string> parse_memory(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return err(parsed.error().text());
  const Value& top = *parsed;
  Memory memory;
  if (top.is_object()) {
    bool seen[std::size(kFields)] = {};
    for (const json::Member& m : top.members) {
      std::size_t index = 0;
      while (index < std::size(kFields) && kFields[index] != m.key) ++index;
      if (index == std::size(kFields)) continue;
      if (seen[index]) return err(json::duplicate_field(text, m).text());
      seen[index] = true;
      if (auto r = read_field(text, index, m.value, memory); !r) return err(r.error().text());
    }
    return memory;
  }
  if (top.is_array()) {
    if (top.items.size() > std::size(kFields)) {
      return err(json::error_at(text, top.end,
                                "invalid length " + std::to_string(top.items.size()) +
                                    ", expected struct Memory with 7 elements")
                     .text());
    }
    for (std::size_t i = 0; i < top.items.size(); ++i) {
      if (auto r = read_field(text, i, top.items[i], memory); !r) return err(r.error().text());
    }
    return memory;
  }
  return err(json::invalid_type(text, top, "struct Memory").text());
}

Result<Memory, std::string> read_memory(std::string_view folder, std::string_view project) {
  const std::string prefix = "its memory (" + std::string(project) + ".json) could not be read: ";
  auto content = read_whole(memory_path(folder, project));
  if (!content) {
    if (content.error() == ENOENT) return Memory{};
    return err(prefix + os_error_text(content.error()));
  }
  auto memory = parse_memory(*content);
  if (!memory) return err(prefix + memory.error());
  return memory;
}

}  // namespace qmr
