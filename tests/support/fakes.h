#pragma once
// The fake programs of tests/support (gh, secret-tool, an agent tool), put into an
// isolated environment's fake-bin folder, which comes first on its PATH.
#include <string>
#include <string_view>

#include "tests/support/isolated.h"

namespace qmr::testing {

// The path of a file of tests/support.
std::string support_file(std::string_view name);

// Copies tests/support/<fake> to <fake_bin>/<as>, executable; answers its path.
std::string install_fake(const Isolated& iso, std::string_view fake, std::string_view as);

}  // namespace qmr::testing
