#pragma once
// One line on standard output or standard error, written and flushed at once.
#include <string_view>

namespace qmr {

void out_line(std::string_view line);
void err_line(std::string_view line);

}  // namespace qmr
