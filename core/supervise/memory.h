#pragma once
// The supervisor's files in its folder: what it remembers about one project from one tick
// to the next ("<project>.json"), its log ("log") and its lock ("lock"). The member scan
// reads the memory too (for `qmr list`), so the reader is strict and never repairs or
// writes anything.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/record.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

struct Memory {
  // "<member> <task>": the member was restarted (or started again) once for that task.
  std::set<std::string> restarted;
  // Member name → the tasks it was started or nudged for.
  std::map<std::string, std::set<std::string>> started_for;
  // Task id → its state at the last tick that read the board; none until then.
  std::optional<std::map<std::string, std::string>> states;
  // Member name → UTC Unix seconds before which it is not told to carry on.
  std::map<std::string, int64_t> resume_at;
  // Keys of reports already made.
  std::set<std::string> reported;
  // Member name → the pane line whose usage limit the member was last told about.
  std::map<std::string, std::string> handled;
  // Member name → ticks in a row it read as unknown.
  std::map<std::string, uint32_t> unknown;

  friend bool operator==(const Memory&, const Memory&) = default;
  static constexpr std::string_view kName = "Memory";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("restarted", record::Need::Default, s.restarted);
    f("started_for", record::Need::Default, s.started_for);
    f("states", record::Need::Default, s.states);
    f("resume_at", record::Need::Default, s.resume_at);
    f("reported", record::Need::Default, s.reported);
    f("handled", record::Need::Default, s.handled);
    f("unknown", record::Need::Default, s.unknown);
  }
};

// "<folder>/<project>.json".
std::string memory_path(std::string_view folder, std::string_view project);

// Reads the memory text: one JSON object (each of the seven keys may be missing, unknown
// keys are skipped, a key given twice is an error) or an array of the seven values in key
// order. The reader's message with its position on failure.
Result<Memory, std::string> parse_memory(std::string_view text);

// The project's memory; a missing file is the empty memory. On failure the whole message:
// "its memory (<project>.json) could not be read: <error>".
Result<Memory, std::string> read_memory(std::string_view folder, std::string_view project);

// The text of the memory file: two blanks of indent per level, keys in field order.
std::string memory_text(const Memory& memory);

// Writes "<project>.json" through a temporary sibling and a rename, so that a reader sees
// the old file or the new one. On failure the system's error text alone; the old file is
// then untouched.
Result<Unit, std::string> write_memory(std::string_view folder, std::string_view project,
                                       const Memory& memory);

// One line of the log, without its line feed: "<time> <project> <member> <word>: <text>".
std::string log_line(int64_t time, std::string_view project, std::string_view member,
                     std::string_view word, std::string_view text);

// Appends the line and a line feed to "<folder>/log"; the system's error text on failure.
Result<Unit, std::string> append_log(std::string_view folder, std::string_view line);

// Takes "<folder>/lock" for this process, removing a lock whose holder is not a running
// qmr (asked of `ps` through the runner). The reason for a refusal on failure.
Result<Unit, std::string> take_lock(const Runner& runner, std::string_view folder);

// "<folder>/lock".
std::string lock_path(std::string_view folder);

}  // namespace qmr
