#include "core/sys/console.h"

#include <cstdio>
#include <string>

namespace qmr::sys {
namespace {

void write_whole(std::FILE* stream, std::string_view text) {
  flockfile(stream);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  funlockfile(stream);
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  write_whole(stream, bytes);
}

}  // namespace

void write_out(std::string_view text) { write_whole(stdout, text); }
void write_err(std::string_view text) { write_whole(stderr, text); }
void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

}  // namespace qmr::sys
