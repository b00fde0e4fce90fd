/*
 * Hands out project snapshots from two slots, one with the GitHub part and one without. The mutex
 * guards slots and counters but is free during a collection, so other callers can reach the wait.
 * A woken waiter checks its slot again from the top.
 */
#include "app/core/projects/snapshot_share.h"

namespace qmr::app {

Result<TeamSnapshot, std::string> SnapshotShare::get(bool german, const std::string& projects_dir, bool include_github) {
  std::unique_lock<std::mutex> hold(lock_);
  Slot& slot = slots_[include_github ? 1 : 0];
  for (;;) {
    if (slot.value && slot.dir == projects_dir && slot.generation == generation_ &&
        std::chrono::steady_clock::now() - slot.finished < tick_)
      return *slot.value;
    if (!slot.running) break;
    done_.wait(hold);
  }
  slot.running = true;
  // Read before collecting: a renew() during the run leaves this number behind generation_, so the
  // result goes to this caller but not to later ones.
  const uint64_t generation = generation_;
  ++collections_;
  hold.unlock();
  std::optional<Result<TeamSnapshot, std::string>> snapshot;
  try {
    snapshot = collect_snapshot(german, projects_dir, include_github, runner_, gits_, panes_, &github_, env_);
  } catch (...) {
    // Whoever waits for this collection asks again rather than waiting for good.
    hold.lock();
    slot.running = false;
    done_.notify_all();
    throw;
  }
  hold.lock();
  slot.value = *snapshot;
  slot.dir = projects_dir;
  slot.finished = std::chrono::steady_clock::now();
  slot.generation = generation;
  slot.running = false;
  done_.notify_all();
  return std::move(*snapshot);
}

void SnapshotShare::renew() {
  std::lock_guard<std::mutex> hold(lock_);
  ++generation_;
}

uint64_t SnapshotShare::collections() const {
  std::lock_guard<std::mutex> hold(lock_);
  return collections_;
}

}  // namespace qmr::app
