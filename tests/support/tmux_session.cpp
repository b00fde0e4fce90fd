/*
 * Drives tmux through the isolated environment and judges it by exit codes, with a polling helper
 * for effects that show up later. The session has to be started before its windows can be looked
 * at.
 */
#include "tests/support/tmux_session.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace qmr::testing {

bool eventually(const std::function<bool()>& check, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!check()) {
    // The deadline is looked at only after a failed check, so the check runs at least once, even
    // with 0 seconds, and a slow one can overrun the limit.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool start_tmux_session(const Isolated& iso, const std::string& session,
                        std::initializer_list<std::string> labels) {
  // The first label creates the session and the others add windows to it. "=" makes tmux match the
  // name exactly instead of by prefix. A failure part way leaves the windows made so far.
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
