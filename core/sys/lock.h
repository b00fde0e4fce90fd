#pragma once
// Lock files that processes of this machine take turns on. Every lock is waited for a
// bounded time (or, where a caller must not go on without it, as long as it takes), tried
// again every `pause`. Two kinds, as their holders need:
// - `hold`: the file stays; the lock is an flock on it, which the system drops when its
//   holder ends, however it ends, so it is never stale.
// - `create`: the lock is the file itself, made exclusively and removed by the run that
//   made it (others can see it held); one older than `stale` was left by a run that died
//   and is broken.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace qmr::sys {

struct LockWait {
  std::optional<std::chrono::milliseconds> limit;  // none: as long as it takes
  std::chrono::milliseconds pause{10};
};

// Why a lock was not taken: `error` is the errno of the step that failed, or 0 when
// another holder kept it for the whole wait.
struct LockFailure {
  int error = 0;
  bool busy() const { return error == 0; }
};

class LockFile {
 public:
  // Opens (making it with `mode` when missing, never through a link) and flocks the file.
  // `done`, when given, ends the wait early as busy: it is asked before every pause.
  static Result<LockFile, LockFailure> hold(const std::string& path, LockWait wait,
                                            mode_t mode = 0600,
                                            const std::function<bool()>& done = {});
  // Makes the file exclusively (never through a link); a lock file last modified
  // `stale` or more ago is moved aside and the lock tried again at once.
  static Result<LockFile, LockFailure> create(const std::string& path, LockWait wait,
                                              std::chrono::seconds stale, mode_t mode = 0666);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  LockFile() = default;
  int fd_ = -1;            // hold: the flocked descriptor
  std::string path_;       // create: the file to remove at the end
  struct stat made_ {};    // create: the identity of the file this run made
  bool known_ = false;     // made_ holds it
};

}  // namespace qmr::sys
