#pragma once
// Reading one hook request. The guard needs a few short strings of it (the event, the
// tool, cwd, a command or a path); a Write or Edit request also carries a file's whole
// content, which can be many megabytes. An everyday request is read whole with the JSON
// reader; a large one is read past in pieces, keeping only the members the guard judges,
// so that time and memory stay bounded whatever the size.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/guard/guard_budget.h"
#include "core/result.h"

namespace qmr::guard {

// A request up to this size is read whole (and its errors worded with their position).
inline constexpr std::size_t kWholeRequest = std::size_t{4} << 20;
// A Bash command longer than this is refused as too much to follow before it is parsed;
// any other member the guard keeps longer than this makes the request unreadable.
inline constexpr std::size_t kMaxKeptString = kMaxCommandBytes;

struct HookRequest {
  std::optional<std::string> event;  // hook_event_name
  std::optional<std::string> tool;   // tool_name
  std::optional<std::string> cwd;
  std::optional<std::string> transcript_path;
  std::optional<std::string> scratchpad_dir;
  std::optional<std::string> message;  // the --prompted request's text
  // Of tool_input, when it is an object.
  std::optional<std::string> command;
  std::optional<std::string> file_path;
  std::optional<std::string> notebook_path;
  // The command was longer than kMaxKeptString: `command` holds its beginning only.
  bool command_cut = false;
  // The first member given twice: "duplicate field `k` at line L column C".
  std::optional<std::string> duplicate;         // at the top
  std::optional<std::string> duplicate_in_tool;  // in tool_input
};

// Fills `buffer` with up to `size` bytes of the request; 0 at its end.
using RequestSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// The request's members, or the detail of the reading failure ("not JSON: …", "not a JSON
// object", "too much to follow").
// `whole` is the size up to which a request is read whole (the fuzz target lowers it).
Result<HookRequest, std::string> read_hook_request(const RequestSource& source,
                                                   std::size_t whole = kWholeRequest);

// A source over a text held in memory.
RequestSource text_source(std::string_view text);

}  // namespace qmr::guard
