#pragma once
// An environment value for a test: `env_of({{"HOME", "/h"}})`. A single pair handed to
// Environment's own constructor would be read as a range of two strings.
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"

namespace qmr::testing {

inline Environment env_of(std::vector<std::pair<std::string, std::string>> vars) {
  return Environment(std::move(vars));
}

}  // namespace qmr::testing
