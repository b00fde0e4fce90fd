#pragma once
// Appending one event line to an actor's log: one commit on the actor's own ref, whose
// tree holds the log's chunk files. No lock: git's compare-and-swap ref update decides
// between writers, and a writer that lost reads the log again and retries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/provider/git/event.h"
#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/lock.h"

namespace qmr {

inline constexpr std::string_view kLogRefPrefix = "refs/qmr/log/";
inline constexpr std::string_view kLogCommitMessage = "qmr event log";
inline constexpr uint32_t kAppendAttempts = 3;
// A last chunk beyond either limit (or not text) makes the next line start a new chunk.
inline constexpr std::size_t kChunkMaxBytes = 65535;
inline constexpr std::size_t kChunkMaxLines = 200;

// While it lives, no other process of this machine writes the actor's log through one:
// without it, eight processes appending to one log at once lose most appends to the
// compare-and-swap, which stays the guard between writers. The lock is a file in the
// repository's common git folder; a writer waits at most `kLogLockWait` for it (long
// enough for a queue of writers on a busy machine, where the next holder is drawn at random
// among the waiters) and then goes on without it. The system drops it when its holder
// ends, however it ends.
inline constexpr std::chrono::milliseconds kLogLockWait{600000};
class LogWriteLock {
 public:
  static LogWriteLock acquire(const std::string& dir, std::string_view actor);
  bool held() const { return lock_.has_value(); }

 private:
  explicit LogWriteLock(std::optional<sys::LockFile> lock) : lock_(std::move(lock)) {}
  std::optional<sys::LockFile> lock_;
};

// The repository's common git folder of a checkout's top folder, read from its ".git"
// without running git; none when it cannot be made out.
std::optional<std::string> common_git_dir(const std::string& dir);

// "refs/qmr/log/" followed by the actor id.
std::string log_ref(std::string_view actor);

// The stored line of an event: its line, with "sig" (when the body has one) written last.
Result<std::string, LogError> stored_line(const Event& event);

// The commit the ref names, or none when it does not exist.
Result<std::optional<std::string>, LogError> ref_tip(const sys::Git& git, const std::string& ref);
// A ref inside the ref's path (which keeps git from creating the ref), or none.
Result<std::optional<std::string>, LogError> ref_directory_clash(const sys::Git& git,
                                                                 const std::string& ref);

// Where an append moved the log's ref: from `old_tip` (none for a new log) to `tip`.
struct AppendedTip {
  std::optional<std::string> old_tip;
  std::string tip;
};

// Appends the event to the log of `log_actor`, whose id the event must carry.
// `seen_tip`, when given, is where the caller has just seen the log's ref (none: no such
// ref); the first attempt starts there instead of asking git, and a tip that moved since
// costs that attempt.
Result<AppendedTip, LogError> append_event(
    const sys::Git& git, const std::string& log_actor, const Event& event,
    std::optional<std::optional<std::string>> seen_tip = std::nullopt);

}  // namespace qmr
