#pragma once
// One snapshot per tick for everyone who asks: the tray's poll, the page's and the other
// polls all want the projects as they are now, every few seconds. A collection is handed to
// whoever asks within a tick of its end, or waited for while it runs (so a slow one on a busy
// machine is not followed at once by another); the panes' texts are kept between
// collections.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/projects/github_memory.h"
#include "app/core/projects/snapshot.h"

namespace qmr::app {

class SnapshotShare {
 public:
  // `env` is what gh sees: with it, gh's refusals that follow from it alone are remembered.
  SnapshotShare(const Runner& runner, const sys::GitAt& gits, std::chrono::milliseconds tick, EnvReader env = {})
      : runner_(runner), gits_(gits), tick_(tick), env_(std::move(env)) {}

  // The snapshot of the folder (with the GitHub part when asked): the one collected within
  // the last tick if there is one, else a new one. Member states are not joined in. A new
  // one's texts are in German when `german`.
  Result<TeamSnapshot, std::string> get(bool german, const std::string& projects_dir, bool include_github);
  // What was collected before is not handed out again: the next ask collects afresh (after a
  // change made through the app, so that its result shows at once).
  void renew();
  // The panes' texts kept between collections, for others who read the same panes.
  PaneTexts& panes() { return panes_; }
  // How many collections were made, for tests.
  uint64_t collections() const;

 private:
  struct Slot {
    std::optional<Result<TeamSnapshot, std::string>> value;
    std::string dir;
    std::chrono::steady_clock::time_point finished;
    uint64_t generation = 0;
    bool running = false;
  };
  const Runner& runner_;
  const sys::GitAt& gits_;
  const std::chrono::milliseconds tick_;
  const EnvReader env_;
  PaneTexts panes_;
  GithubMemory github_;
  mutable std::mutex lock_;
  std::condition_variable done_;
  Slot slots_[2];  // quick, with GitHub
  uint64_t generation_ = 0;
  uint64_t collections_ = 0;
};

}  // namespace qmr::app
