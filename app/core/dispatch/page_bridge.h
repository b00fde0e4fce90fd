#pragma once
// The page side of the app's IPC, without any window system: what a web view's message
// becomes, which pages may send one, and the scripts the shell puts into a page.
#include <functional>
#include <string>
#include <string_view>

#include "app/core/dispatch/ipc_entry.h"

namespace qmr::app {

// A text as a JSON string value, quotation marks included.
std::string json_string(std::string_view text);

// The app's own site: every window loads it from this scheme and host.
inline constexpr std::string_view kSiteScheme = "qmrapp";
inline constexpr std::string_view kSiteOrigin = "qmrapp://localhost";

// The address a window opens for a site route ("/" or "/settings").
std::string site_url(std::string_view route);

// Whether an address is a page of the app's own site (anything else is never loaded).
bool is_own_site(std::string_view uri);

// The answer a page's promise gets, as the page reads it: {"ok":bool,"value":V}.
using PageReply = std::function<void(std::string envelope)>;

// Hands one message of a page to the app. `label` is the window of the web view that
// sent it and `page_uri` that view's current address, both as the shell knows them; the
// message ({"cmd": …, "args": {…}}) never decides either. The reply is called exactly once.
void receive_page_message(IpcEntry& entry, const std::string& label, std::string_view page_uri,
                          std::string_view message, PageReply reply);

// The script the shell runs in every page before the page's own: the bridge object and
// the event registry the web UI's client uses.
std::string page_bridge_script(std::string_view label);

// The script that delivers one event to a page's listeners. `payload_json` is one JSON
// value; it reaches the page as data, never as code.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace qmr::app
