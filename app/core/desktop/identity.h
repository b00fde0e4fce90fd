#pragma once
// Who the app is: its name, version and identifier (the identifier names its data folder).
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/runner.h"

namespace qmr::app {

inline constexpr std::string_view kProductName = "quillmere-app";
inline constexpr std::string_view kAppVersion = "0.1.2";
inline constexpr std::string_view kAppIdentifier = "dev.quillmere.app";

// The app's data folder: $XDG_DATA_HOME/<identifier> when that variable is absolute, else
// $HOME/.local/share/<identifier>; none without either (nothing is then written).
std::optional<std::string> app_data_dir(const EnvReader& env);

}  // namespace qmr::app
