#pragma once
// Work spread over the processor's cores when there is enough of it.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qmr {

// Runs task(0) … task(n - 1), each once, on up to one thread per core when `bytes` (what
// the tasks read in all) is large enough to pay for starting threads; on the caller's
// thread alone otherwise. The first exception a task throws stops the tasks not yet begun
// and is thrown again here.
void run_all(std::size_t n, uint64_t bytes, const std::function<void(std::size_t)>& task);

// Makes every thread started from now on allocate from the one arena the process starts
// with, instead of an arena of its own. Call it before any thread starts: a thread's own
// arena keeps what the thread freed resident and apart from the rest, which during a large
// board's read held more than the board's events.
void share_one_allocator_arena();

}  // namespace qmr
