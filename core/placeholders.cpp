// Stand-ins for the task providers that are not written yet. Each one says so with a
// coded refusal and fails; the real one replaces its stand-in by deleting it here and
// being defined in its own module.
#include <string_view>

#include "core/coded.h"
#include "core/handlers.h"

namespace qmr {}  // namespace qmr
