#pragma once
// SipHash-1-3 (one compression and three finalization rounds), the keyed 64-bit hash the
// tool uses where a stable short hash of a text is wanted (file names of caches, ids).
#include <cstdint>
#include <string_view>

namespace qmr {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);

}  // namespace qmr
