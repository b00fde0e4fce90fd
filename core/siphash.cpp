/*
 * Computes a keyed 64-bit hash, either of a whole text at once or of pieces as they arrive, with
 * the same result. Both ways run on State: whole eight-byte words go through compress, and finish
 * mixes in the bytes left over and the length. Between calls the class holds the four state words,
 * the total length and the leftover bytes, which is also what state() writes and resume() reads.
 */
#include "core/siphash.h"

#include <algorithm>
#include <cstring>

namespace qmr {
namespace {

// `b` has to be from 1 to 63, as a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t finish(const unsigned char* rest, std::size_t rest_size, uint64_t length);
};

// Puts the first byte lowest whatever the machine's byte order, so the hash is the same
// everywhere: bytes 01 02 give 0x0201. `n` is at most 8.
inline uint64_t load_le(const unsigned char* p, std::size_t n) {
  uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
  return m;
}

State initial(uint64_t k0, uint64_t k1) {
  return State{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
}

uint64_t State::finish(const unsigned char* rest, std::size_t rest_size, uint64_t length) {
  // At most seven bytes are left over, so the top byte is free for the length modulo 256. For 10
  // bytes, two are left and the top byte is 0x0a.
  compress(load_le(rest, rest_size) | (static_cast<uint64_t>(length & 0xff) << 56));
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data) {
  State s = initial(k0, k1);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  return s.finish(p + whole, n % 8, n);
}

SipHash13::SipHash13(uint64_t k0, uint64_t k1) {
  State s = initial(k0, k1);
  v_[0] = s.v0, v_[1] = s.v1, v_[2] = s.v2, v_[3] = s.v3;
}

void SipHash13::add(std::string_view data) {
  length_ += data.size();
  State s{v_[0], v_[1], v_[2], v_[3]};
  if (!pending_.empty()) {
    // Fills up the held-back word first, since words must be cut at multiples of eight of the
    // whole text and not of each piece.
    std::size_t take = std::min(8 - pending_.size(), data.size());
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    // Nothing was compressed, so v_ is still right and needs no writing back.
    if (pending_.size() < 8) return;
    s.compress(load_le(reinterpret_cast<const unsigned char*>(pending_.data()), 8));
    pending_.clear();
  }
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  pending_.assign(data.substr(whole));
  v_[0] = s.v0, v_[1] = s.v1, v_[2] = s.v2, v_[3] = s.v3;
}

uint64_t SipHash13::value() const {
  // Finishes a copy, so more can be added after the value is taken.
  State s{v_[0], v_[1], v_[2], v_[3]};
  return s.finish(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size(), length_);
}

// The four words and the length, eight bytes each in the machine's order (the state is
// kept on the machine that made it), then the bytes not yet compressed.
std::string SipHash13::state() const {
  std::string out(5 * sizeof(uint64_t), '\0');
  std::memcpy(out.data(), v_, sizeof v_);
  std::memcpy(out.data() + sizeof v_, &length_, sizeof length_);
  return out + pending_;
}

std::optional<SipHash13> SipHash13::resume(std::string_view state) {
  constexpr std::size_t kFixed = 5 * sizeof(uint64_t);
  if (state.size() < kFixed) return std::nullopt;
  SipHash13 h;
  std::memcpy(h.v_, state.data(), sizeof h.v_);
  std::memcpy(&h.length_, state.data() + sizeof h.v_, sizeof h.length_);
  h.pending_ = std::string(state.substr(kFixed));
  // The leftover must match the length: after "abc" it is 3 bytes, 43 in all. This also keeps
  // pending_ under eight bytes, which add and finish rely on.
  if (h.pending_.size() != h.length_ % 8) return std::nullopt;
  return h;
}

}  // namespace qmr
