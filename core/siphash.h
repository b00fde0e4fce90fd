#pragma once
// SipHash-1-3 (one compression and three finalization rounds), the keyed 64-bit hash the
// tool uses where a stable short hash of a text is wanted (file names of caches, ids).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmr {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);

// The same hash taken in pieces, for a text that only grows: what it holds can be kept
// (`state`) and taken up again (`resume`), so that the longer text's hash costs only what
// was added to it.
class SipHash13 {
 public:
  SipHash13(uint64_t k0, uint64_t k1);
  void add(std::string_view data);
  // siphash13 of everything added.
  uint64_t value() const;
  std::string state() const;
  // None when `state` is not one that `state()` gives.
  static std::optional<SipHash13> resume(std::string_view state);

 private:
  SipHash13() = default;
  uint64_t v_[4] = {};
  uint64_t length_ = 0;
  std::string pending_;  // the bytes after the last whole eight, fewer than eight
};

}  // namespace qmr
