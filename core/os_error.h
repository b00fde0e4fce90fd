#pragma once
// How an operating-system error is shown to a person: the system's description and the
// error number, as in "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace qmr {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace qmr
