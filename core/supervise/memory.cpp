/*
 * Keeps the supervisor's state for each project in a JSON file, and guards the folder with a log
 * and a lock. Reading goes from memory_path through sys::read_regular_file to parse_memory, which
 * checks the array form's length and then hands the value to the record reader; writing goes the
 * other way through memory_text and a file replacement. Memory::fields drives both directions and
 * the length check, so text and struct cannot drift apart. Failures come back as text for the
 * caller to show. take_lock stands apart: it claims the folder by creating a file that must not
 * exist yet, and asks runs_qmr about the holder when one does.
 */
#include "core/supervise/memory.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/os_error.h"
#include "core/sys/runner.h"
#include "core/sys/files.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace qmr {

namespace {

// How many members the memory has: its array form holds them all.
std::size_t member_count() {
  std::size_t count = 0;
  Memory memory;
  // Visits a throwaway Memory and ignores the values, so a member added to Memory::fields changes
  // the array length that parse_memory demands without a second number to edit.
  Memory::fields(memory, [&count](std::string_view, record::Need, auto&) { ++count; });
  return count;
}

// Whether the process is a running qmr, as `ps` names its command.
bool runs_qmr(const Runner& runner, uint32_t pid) {
  auto ps = runner.output("ps", {"-p", std::to_string(pid), "-o", "comm="}, std::nullopt);
  // A ps that cannot be run counts the same as one that exits non-zero for an absent process: no
  // qmr is found, and take_lock treats the lock as stale.
  if (!ps || ps->code != 0) return false;
  std::string_view command = text::trim(ps->stdout_text);
  // The command may come with its path: "/usr/local/bin/qmr" is cut to "qmr" before the
  // comparison, which is exact, so "qmr-old" does not match.
  if (auto slash = command.rfind('/'); slash != std::string_view::npos)
    command.remove_prefix(slash + 1);
  return command == "qmr";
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
  const json::Value& top = *parsed;
  // The record reader would take a shorter array (every member has a default); the memory's
  // array holds all of them or none of the memory.
  if (const std::size_t count = member_count(); top.is_array() && top.items.size() != count) {
    // The position is the array's closing bracket, so " [] " is reported at column 3.
    return err(json::error_at(text, top.end,
                              "invalid length " + std::to_string(top.items.size()) +
                                  ", expected struct Memory with " + std::to_string(count) +
                                  " elements")
                   .text());
  }
  Memory memory;
  // Members the text does not name keep the defaults of the fresh Memory. A failure part way drops
  // the half-filled object, so the caller gets a whole memory or an error.
  if (auto r = record::read_value(record::Source{text}, top, memory); !r) return err(r.error().text());
  return memory;
}

Result<Memory, std::string> read_memory(std::string_view folder, std::string_view project) {
  const std::string prefix = "its memory (" + std::string(project) + ".json) could not be read: ";
  auto content = sys::read_regular_file(memory_path(folder, project));
  if (!content) {
    const int e = content.error().errnum;
    // No file is the normal state before the first write, so it gives an empty memory. Other
    // failures stay errors; otherwise an unreadable file would pass for a project with nothing
    // remembered.
    if (e == ENOENT) return Memory{};
    // An errnum of 0 means no system call failed but the path is something else than a regular
    // file, such as a directory or a FIFO; there is no system text for that.
    return err(prefix + (e == 0 ? std::string("not a regular file") : os_error_text(e)));
  }
  auto memory = parse_memory(*content);
  if (!memory) return err(prefix + memory.error());
  return memory;
}

std::string memory_text(const Memory& memory) { return record::write_indented(memory); }

Result<Unit, std::string> write_memory(std::string_view folder, std::string_view project,
                                       const Memory& memory) {
  auto replaced = sys::replace_file(memory_path(folder, project), memory_text(memory));
  if (!replaced) return err(os_error_text(replaced.error()));
  return Unit{};
}

std::string log_line(int64_t time, std::string_view project, std::string_view member,
                     std::string_view word, std::string_view text) {
  // The time is in whole seconds since the Unix epoch: 1772719629 is written as
  // 2026-03-05T14:07:09Z.
  const TimePoint point{std::chrono::seconds(time)};
  std::string line = utc_time_text(point);
  line += ' ';
  line += project;
  line += ' ';
  line += member;
  line += ' ';
  line += word;
  line += ": ";
  line += text;
  return line;
}

Result<Unit, std::string> append_log(std::string_view folder, std::string_view line) {
  std::string whole(line);
  // The line feed joins the text before the call, so both go to the file in one append.
  whole += '\n';
  auto appended = sys::append_file(std::string(folder) + "/log", whole);
  if (!appended) return err(os_error_text(appended.error()));
  return Unit{};
}

std::string lock_path(std::string_view folder) { return std::string(folder) + "/lock"; }

Result<Unit, std::string> take_lock(const Runner& runner, std::string_view folder) {
  const std::string path = lock_path(folder);
  const auto self = static_cast<uint32_t>(::getpid());
  // The second round is for the case where the first found a stale lock and removed it: the file
  // is then created anew, and whoever creates it first wins.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Creating the file is the claim itself, which is why it must fail when the file exists.
    // Checking first and writing later would let two supervisors both pass the check.
    auto made = sys::write_new_file(path, std::to_string(self), 0666, sys::Flush::No);
    if (made) return Unit{};
    if (made.error() != EEXIST) return err(os_error_text(made.error()));

    // A lock that is not a regular file holding a number is stale; a FIFO put there
    // must not stall the start.
    if (auto content = sys::read_small_file(path)) {
      auto pid = text::plus_decimal_u32(text::trim(*content));
      // A lock with this process's own number was left by an earlier process whose number has been
      // reused. Without this test ps would name this very qmr and the start would be refused.
      if (pid && *pid != self && runs_qmr(runner, *pid)) {
        return err("another supervisor is running (pid " + std::to_string(*pid) +
                   ") \u2014 stop it first, or delete " + path + " if it is not");
      }
    }
    // ENOENT is fine here: the file vanished after the failed creation, and its absence is what
    // the next round needs.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
    if (attempt == 1) {
      return err("another supervisor took " + path + " while this one was starting");
    }
  }
  return Unit{};
}

}  // namespace qmr
