/*
 * Passes each command on to the system runner with this runner's variables added, working on a
 * copy so the caller's command stays unchanged. child_env looks a name up against the same
 * variables.
 */
#include "tests/support/runners.h"

namespace qmr::testing {

Command EnvRunner::with_env(const Command& cmd) const {
  Command all = cmd;
  all.env = env_;
  // The command's own pairs go after the runner's, so for a name in both the command's comes last.
  all.env.insert(all.env.end(), cmd.env.begin(), cmd.env.end());
  return all;
}

Result<RawOutput, RunError> EnvRunner::run(const Command& cmd) const {
  return system_runner().run(with_env(cmd));
}

Result<RawOutput, RunError> EnvRunner::stream(const Command& cmd, char separator,
                                              const RecordHandler& handler) const {
  return system_runner().stream(with_env(cmd), separator, handler);
}

Result<std::unique_ptr<Conversation>, RunError> EnvRunner::converse(const Command& cmd) const {
  return system_runner().converse(with_env(cmd));
}

Result<Unit, RunError> EnvRunner::start_detached(const Command& cmd) const {
  return system_runner().start_detached(with_env(cmd));
}

std::optional<std::string> EnvRunner::child_env(const std::string& name) const {
  return child_env_after(system_runner(), env_, name);
}

}  // namespace qmr::testing
