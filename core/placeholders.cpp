// Stand-ins for the task providers that are not written yet. Each one says so with a
// coded refusal and fails; the real one replaces its stand-in by deleting it here and
// being defined in its own module.
#include <string_view>

#include "core/coded.h"
#include "core/handlers.h"
#include "core/provider/github_wire.h"

namespace qmr {

// ---- task providers ------------------------------------------------------------

namespace {

TaskError provider_not_built(std::string_view where) {
  return TaskError::coded(make_refusal("the task board kept " + std::string(where) +
                                           " is not built yet",
                                       "not-built", {{"command", "task"}}));
}

}  // namespace

Result<std::unique_ptr<TaskProvider>, TaskError> make_github_provider(GithubProviderConfig) {
  return err(provider_not_built("on GitHub"));
}

}  // namespace qmr
