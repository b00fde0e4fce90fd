#pragma once
// Which commands the pages of each window may call. The shell's admission runs before any
// command: an unknown name is not found, a known one outside the calling window's grant
// is refused. Only the app's own windows "main" and "settings" have a grant.
#include <optional>
#include <string>
#include <string_view>

namespace qmr::app {

// The refusal text of admission, or none when the window may call the command. Handles
// app commands ("get_snapshot") and plugin commands ("plugin:dialog|open").
std::optional<std::string> admission_refusal(std::string_view window, std::string_view command);

// Whether the opener may open the URL: "mailto:", "tel:", "http://" and "https://" only.
bool opener_allows(std::string_view url);

}  // namespace qmr::app
