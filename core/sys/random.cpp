/*
 * Reads random bytes from the system and turns 40 bits into a short text id. When the device
 * fails, the id's bits come instead from a hash of the time, the process id and keys kept per
 * thread. Both sources end in the same base32 step, so the form of an id does not depend on its
 * source.
 */
#include "core/sys/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

namespace qmr::sys {
namespace {

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The first key moves on at every use, so that two calls in one nanosecond differ.
uint64_t fallback_bits() {
  // Kept per thread, so no locking is needed.
  thread_local uint64_t k0 = 0, k1 = 0;
  thread_local bool keyed = false;
  if (!keyed) {
    std::random_device rd;
    k0 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    k1 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    keyed = true;
  }
  ++k0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  uint64_t t = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  return mix(mix(t ^ k0) ^ (static_cast<uint64_t>(getpid()) + k1));
}

}  // namespace

Result<Unit, RandomError> random_bytes(std::span<unsigned char> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(RandomError{false, errno, 0});
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file is a failure too, reported with error 0 to tell it from a failed read.
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      ::close(fd);
      return err(RandomError{true, error, got});
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return Unit{};
}

std::string random_id() {
  unsigned char bytes[5];
  uint64_t bits = 0;
  if (random_bytes(bytes).ok()) {
    for (unsigned char b : bytes) bits = (bits << 8) | b;
  } else {
    uint64_t h = fallback_bits();
    for (int k = 0; k < 5; ++k) bits = (bits << 8) | ((h >> (8 * k)) & 0xff);
  }
  static constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out(8, 'a');
  // Filled from the last character back, five bits each: 33 is 1 * 32 + 1 and gives "aaaaaabb".
  for (int k = 7; k >= 0; --k) {
    out[static_cast<std::size_t>(k)] = kBase32[bits & 31];
    bits >>= 5;
  }
  return out;
}

}  // namespace qmr::sys
