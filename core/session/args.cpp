// The argument checks the dispatcher runs before "drop" and "restart": a repository word
// and a member name, each present and not empty, with the commands' own flags skipped.
#include <string_view>

#include "core/handlers.h"

namespace qmr {

namespace {

Result<Unit, UsageError> repo_and_name(const Words& words, std::string_view flag) {
  const std::string* found[2] = {nullptr, nullptr};
  std::size_t n = 0;
  for (const auto& w : words) {
    if (w == flag) continue;
    found[n++] = &w;
    if (n == 2) break;
  }
  if (found[0] == nullptr || found[0]->empty()) return err(UsageError{"qmr: no repository given"});
  if (found[1] == nullptr || found[1]->empty())
    return err(UsageError{"qmr: no worktree name given"});
  return Unit{};
}

}  // namespace

Result<Unit, UsageError> parse_drop_args(const Words& words) {
  return repo_and_name(words, "--force");
}

Result<Unit, UsageError> parse_restart_args(const Words& words) {
  if (!words.empty() && words.front() == "--all") return Unit{};
  return repo_and_name(words, "--fresh");
}

}  // namespace qmr
