#pragma once
// A project's tmux session on the isolated environment's private tmux server, for tests
// of what looks at members' windows.
#include <functional>
#include <initializer_list>
#include <string>

#include "tests/support/isolated.h"

namespace qmr::testing {

// The session (80 by 24) with one window per label, each running a shell; false with the
// failure printed when tmux refused.
bool start_tmux_session(const Isolated& iso, const std::string& session,
                        std::initializer_list<std::string> labels);

// Polls until the check holds (what a member does in its window takes a moment), for at
// most `seconds`.
bool eventually(const std::function<bool()>& check, int seconds = 20);

// Whether tmux finds a session for the target ("=name").
bool tmux_has_session(const Isolated& iso, const std::string& target);

}  // namespace qmr::testing
