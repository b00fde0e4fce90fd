#pragma once
// The page's terminal commands: their arguments read in the order the command lists them,
// the terminal's work done within the dispatch of the call, the answer given.
#include "app/core/dispatch/dispatcher.h"

namespace qmr::app::terminal_commands {

Answer attach(Context& ctx, const Args& args);
Answer write(Context& ctx, const Args& args);
Answer resize(Context& ctx, const Args& args);
Answer detach(Context& ctx, const Args& args);
Answer run_action(Context& ctx, const Args& args);
Answer open_in_terminal(Context& ctx, const Args& args);

}  // namespace qmr::app::terminal_commands
