#include "tests/support/tmux_session.h"

#include <iostream>

namespace qmr::testing {

bool start_tmux_session(const Isolated& iso, const std::string& session,
                        std::initializer_list<std::string> labels) {
  bool first = true;
  for (const auto& label : labels) {
    auto r = first ? iso.run({"tmux", "new-session", "-d", "-s", session, "-n", label, "-x", "80",
                              "-y", "24", "sh"})
                   : iso.run({"tmux", "new-window", "-d", "-t", "=" + session + ":", "-n", label,
                              "sh"});
    if (r.code != 0) {
      std::cerr << "tmux: " << r.err;
      return false;
    }
    first = false;
  }
  return true;
}

bool tmux_has_session(const Isolated& iso, const std::string& target) {
  return iso.run({"tmux", "has-session", "-t", target}).code == 0;
}

}  // namespace qmr::testing
