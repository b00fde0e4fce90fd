#pragma once
// The task board's counts: per project, the number of its tasks waiting for the person.
// Empty until the task poll has counted; only the task poll writes it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qmr::app {

using CountsByProject = std::map<std::string, uint64_t>;

class TaskCounts {
 public:
  CountsByProject copy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
  }
  void replace(CountsByProject counts) {
    std::lock_guard<std::mutex> hold(lock_);
    counts_ = std::move(counts);
  }

 private:
  mutable std::mutex lock_;
  CountsByProject counts_;
};

// {"<project>": count, …} in byte order of the names; {} when empty.
std::string task_counts_json(const CountsByProject& counts);

}  // namespace qmr::app
