#pragma once
// The tmux port: every conversation with tmux about a project's session and its windows
// (list, open, type, read the screen, close) goes through here.
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::sys {

// The words of one tmux command as tmux is started with them: "-u" first, so that tmux
// prints window names, paths and screens as UTF-8 whatever the locale. Without it, in a
// non-UTF-8 locale "DEV·1" comes back as "DEV_1" and a running member looks gone.
Args tmux_words(const Args& words);

// Runs one tmux command; as Runner::output.
Result<Output, RunError> tmux(const Runner& runner, const Args& words);

}  // namespace qmr::sys
