/*
 * Decides what a window's page may do: call a command, open a URL, reveal a path, send an event.
 * Commands and events are matched through the window's grant bit; a label other than "main" and
 * "settings" has no bit and so gets nothing. Plugin commands are looked up in the table here, app
 * commands through `find_command`. The URL and path checks take no window, so they add to
 * admission and do not replace it.
 */
#include "app/core/dispatch/grants.h"

#include <array>
#include <filesystem>

#include "app/core/dispatch/dispatcher.h"

namespace qmr::app {

namespace {

// The values are bits, tested with `&`: Both is Main | SettingsWin, 1 + 2 = 3. A new window needs
// the next free bit, 4, and Both would not include it.
enum Grant : unsigned { None = 0, Main = 1, SettingsWin = 2, Both = 3 };

struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
  unsigned grant;
};

// The plugin commands the app has, with the windows granted each. The shell's core set
// (events, app facts) goes to both windows; the dialog's save, the notification and the
// updater commands exist but no page may call them: the app uses them only itself.
constexpr std::array<PluginCommand, 21> kPluginCommands = {{
    {"event", "listen", Both},
    {"event", "unlisten", Both},
    {"event", "emit", Both},
    {"event", "emit_to", Both},
    {"app", "version", Both},
    {"app", "name", Both},
    {"app", "identifier", Both},
    {"dialog", "message", Both},
    {"dialog", "open", Main},
    {"dialog", "save", None},
    {"opener", "open_url", Main},
    {"opener", "reveal_item_in_dir", Main},
    {"window", "close", SettingsWin},
    {"notification", "notify", None},
    {"notification", "is_permission_granted", None},
    {"notification", "request_permission", None},
    {"updater", "check", None},
    {"updater", "download", None},
    {"updater", "install", None},
    {"updater", "download_and_install", None},
    {"window", "hide", None},
}};

// The label must match exactly, case included. None is 0, so a grant test with `&` fails for an
// unknown label without a check of its own.
unsigned window_bit(std::string_view window) {
  if (window == "main") return Main;
  if (window == "settings") return SettingsWin;
  return None;
}

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

std::optional<std::string> admission_refusal(std::string_view window, std::string_view command) {
  unsigned bit = window_bit(window);
  constexpr std::string_view kPlugin = "plugin:";
  if (command.substr(0, kPlugin.size()) == kPlugin) {
    std::string_view rest = command.substr(kPlugin.size());
    // "plugin:dialog|open" splits into "dialog" and "open". Without a bar, `find` gives npos and
    // the plugin is the whole rest, so "plugin:dialog" names a known plugin but no command and
    // ends at "not found".
    std::size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    bool known_plugin = false;
    for (const auto& c : kPluginCommands) known_plugin = known_plugin || c.plugin == plugin;
    if (!known_plugin) return "plugin " + std::string(plugin) + " not found";
    if (bar != std::string_view::npos) {
      std::string_view name = rest.substr(bar + 1);
      // The first row with this pair decides. For "plugin:dialog|open" the grant is 1: the main
      // window (bit 1) is admitted, the settings window (bit 2) gets 1 & 2 = 0 and is refused. A
      // pair that has no row falls through to "not found".
      for (const auto& c : kPluginCommands)
        if (c.plugin == plugin && c.command == name)
          return (c.grant & bit) ? std::nullopt : std::optional(not_allowed(command));
    }
    return "Command " + std::string(command) + " not found";
  }
  const CommandRow* row = find_command(command);
  if (!row) return "Command " + std::string(command) + " not found";
  // The main window may call any app command that has a row; the settings window needs a row
  // marked for both. An unknown label gets this far with bit None and is refused below.
  if (bit == Main) return std::nullopt;
  if (bit == SettingsWin && row->windows == Windows::MainAndSettings) return std::nullopt;
  return not_allowed(command);
}

namespace {

// Folds ASCII letters alone, so the result does not depend on the locale and bytes of other
// characters stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The parameters of a mail link that only fill in the message.
bool mail_parameter(std::string_view name) {
  for (std::string_view allowed : {"to", "cc", "bcc", "subject", "body", "in-reply-to"})
    if (equal_folded(name, allowed)) return true;
  return false;
}

bool mailto_allows(std::string_view rest) {
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return true;
  std::string_view query = rest.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The last pair has no '&' after it and must leave an empty query: npos + 1 wraps to 0, so
    // `substr` would give the same text again and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (!mail_parameter(pair.substr(0, pair.find('=')))) return false;
  }
  return true;
}

bool https_allows(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?' or '#', so an '@' later in the path is not taken for
  // the end of a user name. "//me@site:443/x" leaves "site:443" as the host, while "//:443/" has a
  // port but no host and is refused.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':' && host.find('\\') == std::string_view::npos;
}

}  // namespace

bool opener_allows(std::string_view url) {
  // The cast matters where `char` is signed: bytes of 0x80 and above would be negative there and
  // count as control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  if (equal_folded(scheme, "https")) return https_allows(rest);
  if (equal_folded(scheme, "mailto")) return mailto_allows(rest);
  return false;
}

bool reveal_allows(std::string_view path, const std::vector<std::string>& roots) {
  if (path.empty() || path.front() != '/') return false;
  const std::filesystem::path given(path);
  // This must look at the path as given, because `lexically_normal` below folds ".." away.
  for (const auto& part : given)
    if (part == "..") return false;
  const std::filesystem::path folder = given.lexically_normal().parent_path();
  bool inside = false;
  for (const std::string& root : roots) {
    // An empty or relative root grants nothing; it is skipped, and the other roots still count.
    if (root.empty() || root.front() != '/') continue;
    const std::filesystem::path base = std::filesystem::path(root).lexically_normal();
    // With root "/p", the path "/p/web" has the folder "/p" and gives ".", which is inside.
    // "/px/web" gives "../px" and is outside, though its text begins with "/p". The root "/p"
    // itself has the folder "/" and gives "..", so it is refused.
    const auto rel = folder.lexically_relative(base);
    inside = inside || (!rel.empty() && *rel.begin() != "..");
  }
  std::error_code ec;
  // With the error code a folder that is missing or can't be read answers false instead of
  // throwing.
  return inside && std::filesystem::is_directory(folder, ec);
}

namespace {

struct GrantedEvent {
  unsigned grant;
  std::string_view event;
};

// The events a page may send, with the windows granted each. The app's own events
// (terminal output, selections, settings changes) come from the app alone: no page may
// send one to another window, so none is named.
constexpr std::array<GrantedEvent, 0> kPageEvents = {};

}  // namespace

// While the table is empty the loop has nothing to visit and the answer is false for any window. A
// row would admit an event by its exact name and a shared grant bit.
bool emit_allowed(std::string_view window, std::string_view event) {
  const unsigned bit = window_bit(window);
  for (const auto& granted : kPageEvents)
    if ((granted.grant & bit) && granted.event == event) return true;
  return false;
}

}  // namespace qmr::app
