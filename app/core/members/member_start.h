#pragma once
// Starting a member from the app: the API key it gets is decided here and checked against
// the keychain before qmr starts the member; a choice the person made is remembered per
// project in settings.json.
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/core/dispatch/call.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/desktop/settings.h"

namespace qmr::app {

// Which key the member gets: the project's remembered choice, a saved key by its label, or
// none.
struct KeyRemembered {};
struct KeyLabel {
  std::string label;
};
struct KeyNone {};
using KeyChoice = std::variant<KeyRemembered, KeyLabel, KeyNone>;

// The `credential` argument, tagged by `kind`; other keys are ignored.
ArgResult<KeyChoice> read_key_choice(const Args& args, std::string_view key);

// The commit identity a qmr child gets for the project: QMR_AUTHOR_NAME and
// QMR_AUTHOR_EMAIL when the project has one, nothing otherwise.
EnvChanges author_env(const std::map<std::string, Identity>& identities, const std::string& project);

// qmr --refusals-json <repo> <role> [suffix], with QMR_CREDENTIAL set to the label or
// removed, after the given pairs.
Command start_command(const std::string& tool, const std::string& repo, const std::string& role,
                          const std::optional<std::string>& suffix, const std::optional<std::string>& label,
                          const EnvChanges& pairs);

// The IPC command: {"success":…,"message":…}.
Answer start_agent(Call& ctx, const Args& args);

}  // namespace qmr::app
