/*
 * Reads the /proc/self/exe link into a growing buffer and gives the path if it is valid UTF-8.
 */
#include "core/self.h"

#include <unistd.h>

#include "core/text.h"

namespace qmr {

std::optional<std::string> program_path() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target silently, so a full buffer counts as cut and is doubled, up to 1
    // MiB.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  if (buf.empty() || !text::is_valid_utf8(buf)) return std::nullopt;
  return buf;
}

}  // namespace qmr
