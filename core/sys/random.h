#pragma once
// Random bytes from the system's source (/dev/urandom): keys, event ids, member ids.
#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"

namespace qmr::sys {

// Why the source gave too few bytes: it could not be opened, or reading failed (`error`,
// an errno) or ended after `got` bytes (`error` 0).
struct RandomError {
  bool opened = false;
  int error = 0;
  std::size_t got = 0;
};

// Fills `out` from the system's source.
Result<Unit, RandomError> random_bytes(std::span<unsigned char> out);

// 8 characters of lowercase base32 from 5 random bytes. When the source fails: from the
// time and the process id, hashed under keys drawn once per thread, so that two calls never
// repeat.
std::string random_id();

}  // namespace qmr::sys
