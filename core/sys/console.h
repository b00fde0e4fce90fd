#pragma once
// The console port: standard output and standard error. Each piece goes out whole and
// flushed at once, under the stream's lock, so that the lines of work done in parallel
// never mix and stay in order with what children write to the same streams. A stream
// that cannot be written has nowhere to report to; the exit status is the command's own.
#include <istream>
#include <ostream>
#include <string_view>

namespace qmr::sys {

void write_out(std::string_view text);
void write_err(std::string_view text);

// The line and a line feed.
void out_line(std::string_view line);
void err_line(std::string_view line);

// The standard streams as C++ streams, made on first use (for writers that take a
// stream). Each goes through the C library's stdin, stdout or stderr unbuffered, as
// std::cin, std::cout and std::cerr do, so output stays in order with the lines above;
// <iostream> is not used, as it would build std::cout and its locale whenever any qmr
// starts, the guard hook included.
std::ostream& out_stream();
std::ostream& err_stream();
std::istream& in_stream();

}  // namespace qmr::sys
