#pragma once
// Which commands the pages of each window may call. The shell's admission runs before any
// command: an unknown name is not found, a known one outside the calling window's grant
// is refused. Only the app's own windows "main" and "settings" have a grant.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr::app {

// The refusal text of admission, or none when the window may call the command. Handles
// app commands ("get_snapshot") and plugin commands ("plugin:dialog|open").
std::optional<std::string> admission_refusal(std::string_view window, std::string_view command);

// Whether the opener may open the URL: an "https" URL with a host, or a "mailto" URL whose
// parameters are only the message's own (to, cc, bcc, subject, body, in-reply-to: nothing
// that attaches a file); never one holding a control character.
bool opener_allows(std::string_view url);

// Whether "reveal in folder" may show `path`: an absolute path without ".." whose folder
// is one of `roots` (the projects folder, the app's data folder) or inside one, and is a
// folder (a path under a regular file would open that file).
bool reveal_allows(std::string_view path, const std::vector<std::string>& roots);

// Whether a page of the window may send the event: only the events its grant names.
bool emit_allowed(std::string_view window, std::string_view event);

}  // namespace qmr::app
