#pragma once
// The exit statuses every command of qmr shares. A command may answer other values of its
// own (the set-up command uses 3 and 21 to 25); the dispatcher passes them on unchanged.
#include <cstdint>

namespace qmr {

using ExitStatus = std::uint8_t;

inline constexpr ExitStatus kExitOk = 0;
inline constexpr ExitStatus kExitFailed = 1;  // refused or failed
inline constexpr ExitStatus kExitUsage = 2;   // usage error; the usage text is printed too

}  // namespace qmr
