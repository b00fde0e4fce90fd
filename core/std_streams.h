#pragma once
// The process's standard streams as C++ streams, made on first use. Including <iostream>
// would build std::cout and its locale whenever any qmr starts, and the guard hook, which
// never writes through a stream, would pay for it on every tool call.
#include <istream>
#include <ostream>

namespace qmr {

// Each goes through the C library's stdin, stdout or stderr unbuffered, as std::cin,
// std::cout and std::cerr do, so output stays in order with what is written with stdio.
std::ostream& standard_output();
std::ostream& standard_error();
std::istream& standard_input();

}  // namespace qmr
