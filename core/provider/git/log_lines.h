#pragma once
// The parse of a proven log: its chunks' lines as events, each viewing the bytes git
// answered, kept once for the whole log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/git/log_objects.h"
#include "core/provider/git/logs.h"

namespace qmr::log_read {

inline constexpr std::string_view kLogPrefix = "refs/qmr/log/";

// The actor id of a log's ref when it is well-formed.
std::optional<std::string> log_actor_of(std::string_view ref);

// The lines of one chunk as events, or the first bad line.
std::optional<LogError> read_lines(const std::shared_ptr<const EventLog>& log,
                                   const std::string& file, std::string_view content,
                                   std::vector<LoggedEvent>& out);

// The lines read_lines finds in a chunk that reads.
uint64_t line_count(std::string_view content);

// Where a verified log's events came from: its chunks and how many lines each holds.
ReadLog read_log_of(const std::string& ref, const std::string& tip,
                    const std::vector<TreeEntry>& matched, const std::vector<Blob>& contents);

// Chunk contents in `matched` order as events. The events' lines view the contents, whose
// git answers their log keeps.
Result<std::vector<LoggedEvent>, LogError> events_of(const std::string& ref,
                                                     const std::vector<TreeEntry>& matched,
                                                     const std::vector<Blob>& contents);

}  // namespace qmr::log_read
