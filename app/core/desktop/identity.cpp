/*
 * Tries XDG_DATA_HOME, then HOME. A relative XDG path is passed over like an unset one, and no
 * folder is created.
 */
#include "app/core/desktop/identity.h"

namespace qmr::app {

std::optional<std::string> app_data_dir(const EnvReader& env) {
  auto xdg = env("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg + "/" + std::string(kAppIdentifier);
  auto home = env("HOME");
  if (home && !home->empty()) return *home + "/.local/share/" + std::string(kAppIdentifier);
  return std::nullopt;
}

}  // namespace qmr::app
