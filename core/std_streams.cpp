/*
 * Wraps the C library's stdin, stdout and stderr in function-local static streams; each buffer is
 * declared before its stream, which keeps a pointer to it until destroyed.
 */
#include "core/std_streams.h"

#include <ext/stdio_sync_filebuf.h>

#include <cstdio>

namespace qmr {

std::ostream& standard_output() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdout);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& standard_error() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stderr);
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& standard_input() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdin);
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace qmr
