#pragma once
// The console port: standard output and standard error. Each piece goes out whole and
// flushed at once, under the stream's lock, so that the lines of work done in parallel
// never mix and stay in order with what children write to the same streams. A stream
// that cannot be written has nowhere to report to; the exit status is the command's own.
#include <string_view>

namespace qmr::sys {

void write_out(std::string_view text);
void write_err(std::string_view text);

// The line and a line feed.
void out_line(std::string_view line);
void err_line(std::string_view line);

}  // namespace qmr::sys
