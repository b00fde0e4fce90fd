/*
 * Sends text to the standard streams through one function that does the locking, writing and
 * flushing. The C++ streams wrap the same C streams and bypass that function.
 */
#include "core/sys/console.h"

#include <ext/stdio_sync_filebuf.h>

#include <cstdio>
#include <string>

namespace qmr::sys {
namespace {

void write_whole(std::FILE* stream, std::string_view text) {
  // The lock is recursive, so fwrite and fflush can take it again in this thread.
  flockfile(stream);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  funlockfile(stream);
}

void write_line(std::FILE* stream, std::string_view line) {
  // Joined first, so that text and line feed go out under one lock.
  std::string bytes(line);
  bytes.push_back('\n');
  write_whole(stream, bytes);
}

}  // namespace

void write_out(std::string_view text) { write_whole(stdout, text); }
void write_err(std::string_view text) { write_whole(stderr, text); }
void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

std::ostream& out_stream() {
  // Built before the stream that points to it, and so destroyed after it.
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdout);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& err_stream() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stderr);
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& in_stream() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdin);
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace qmr::sys
