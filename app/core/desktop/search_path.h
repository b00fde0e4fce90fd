#pragma once
// The search path every child of the app inherits, rebuilt once at start-up: the
// helpers folder beside the executable, the person's ~/.local/bin and the usual
// install folders come before what the app was started with.
#include <optional>
#include <string>

namespace qmr::app {

struct SearchPathInput {
  std::optional<std::string> exe_path;  // the running executable, when it can be found
  std::optional<std::string> home;      // HOME, when set
  std::optional<std::string> path;      // the inherited PATH, when set
};

// The new PATH. Entries equal as paths ("/a/b/" and "/a//b") stand once, at their first
// place; when an entry holds ":" the list cannot be joined and the inherited PATH stays.
std::string rebuild_search_path(const SearchPathInput& in);

// Rewrites PATH of this process; called before any thread or child starts.
void apply_search_path();

}  // namespace qmr::app
