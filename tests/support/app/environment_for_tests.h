#pragma once
// For tests: the app's environment read from the process's variables as the test has
// just set them.
#include "app/core/dispatch/environment.h"

namespace qmr::app {

inline AppEnvironment process_env() { return AppEnvironment(Environment::of_process()); }

}  // namespace qmr::app
