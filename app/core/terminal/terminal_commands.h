#pragma once
// The page's terminal commands: their arguments read in the order the command lists them,
// the terminal's work done within the dispatch of the call, the answer given.
#include "app/core/dispatch/call.h"

namespace qmr::app::terminal_commands {

Answer attach(Call& ctx, const Args& args);
Answer write(Call& ctx, const Args& args);
Answer resize(Call& ctx, const Args& args);
Answer detach(Call& ctx, const Args& args);
// The `action` argument of run_action: the id of one of the readiness actions.
ArgResult<std::string> read_action(const Args& args, std::string_view key);
Answer run_action(Call& ctx, const Args& args);
Answer open_in_terminal(Call& ctx, const Args& args);

}  // namespace qmr::app::terminal_commands
