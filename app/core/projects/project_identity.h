#pragma once
// What the page names when it sets up or adds a project (a linked project by name, or a
// folder by its full path), the checks it passes before qmr runs for it, and who signs
// the commits made for a project.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/dispatch/call.h"
#include "app/core/dispatch/environment.h"
#include "core/sys/runner.h"

namespace qmr::app {

class SettingsState;
struct Identity;

struct SetupByName {
  std::string name;
};
struct SetupByFolder {
  std::string path;
};
using SetupTarget = std::variant<SetupByName, SetupByFolder>;

// The page's {"kind":"name","name":…} / {"kind":"folder","path":…} (or ["name", …]); a
// failure is the whole invalid-args text.
ArgResult<SetupTarget> read_setup_target(const Args& args, std::string_view key);

// The target word of `qmr init`: the name, or "." for a folder (run inside it); else the
// refusal, in German when `german`.
Result<std::string, std::string> target_arg(bool german, const SetupTarget& target);
// The folder `qmr add` runs in: the folder as given, or the project's place under the
// projects folder; else the refusal, in German when `german`.
Result<std::string, std::string> home_folder_check(bool german, const AppEnvironment& env, const SetupTarget& target);
// Nothing when the name may go on qmr's command line: a plain name, no leading dash, no
// command word of qmr; else the refusal, in German when `german`.
std::optional<std::string> refuse_leading_dash(bool german, std::string_view name);

// QMR_AUTHOR_NAME / QMR_AUTHOR_EMAIL for a project with a saved identity, else nothing.
EnvChanges author_env(const std::map<std::string, Identity>& identities, std::string_view name);
EnvChanges project_author_env(const SettingsState& settings, std::string_view name);
// For a folder: the identity of the first project name (in byte order) whose link leads
// to that same folder.
EnvChanges target_author_env(const AppEnvironment& env, const SettingsState& settings, const SetupTarget& target);

}  // namespace qmr::app
