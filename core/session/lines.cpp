#include "core/session/lines.h"

#include <cstdio>
#include <string>

namespace qmr {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  // Nothing more can be said about a stream that cannot be written.
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

}  // namespace qmr
