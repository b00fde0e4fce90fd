#pragma once
// Where the running qmr itself lives: the hooks, the credential layer and the roles folder
// all name this program by its own path.
#include <optional>
#include <string>

namespace qmr {

// The path of the running executable as the system reports it (not resolved further);
// none when it cannot be had or is not UTF-8.
std::optional<std::string> program_path();

}  // namespace qmr
