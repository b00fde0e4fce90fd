#pragma once
// Appending one event line to an actor's log: one commit on the actor's own ref, whose
// tree holds the log's chunk files. No lock: git's compare-and-swap ref update decides
// between writers, and a writer that lost reads the log again and retries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/git/event.h"
#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/runner.h"

namespace qmr {

inline constexpr std::string_view kLogRefPrefix = "refs/qmr/log/";
// Log commits carry this identity whoever runs the command: the log is the actor's, and
// its commits are nobody's work.
inline constexpr std::string_view kLogCommitName = "quillmere";
inline constexpr std::string_view kLogCommitEmail = "event-log@quillmere.invalid";
inline constexpr std::string_view kLogCommitMessage = "qmr event log";
inline constexpr uint32_t kAppendAttempts = 3;
// A last chunk beyond either limit (or not text) makes the next line start a new chunk.
inline constexpr std::size_t kChunkMaxBytes = 65535;
inline constexpr std::size_t kChunkMaxLines = 200;

// 8 characters of lowercase base32 from 5 random bytes.
std::string random_id();

// "refs/qmr/log/" followed by the actor id.
std::string log_ref(std::string_view actor);

// The stored line of an event: its line, with "sig" (when the body has one) written last.
Result<std::string, LogError> stored_line(const Event& event);

// The commit the ref names, or none when it does not exist.
Result<std::optional<std::string>, LogError> ref_tip(const Runner& runner, const std::string& dir,
                                                     const std::string& ref);
// A ref inside the ref's path (which keeps git from creating the ref), or none.
Result<std::optional<std::string>, LogError> ref_directory_clash(const Runner& runner,
                                                                 const std::string& dir,
                                                                 const std::string& ref);

// Appends the event to the log of `log_actor`, whose id the event must carry.
Result<Unit, LogError> append_event(const Runner& runner, const std::string& dir,
                                    const std::string& log_actor, const Event& event);

}  // namespace qmr
