#pragma once
// The front door of qmr: the process entry, the command dispatcher and the usage text.
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_status.h"

namespace qmr {

struct Context;

// The process entry: ignores SIGPIPE, makes the context (the system's ports and the
// environment as it is now), hands it and the arguments after the program's own path to
// dispatch_command and answers its result as the exit status.
int cli_main(int argc, char** argv);

// Picks the command by the first word (after a leading "--refusals-json", which switches
// refusals to JSON), checks the argument counts it owns and runs the command's handler;
// any other first word starts a member. Answers the exit status.
ExitStatus dispatch_command(const Context& ctx, std::vector<std::string> words);

// The whole usage text, ending with a line feed.
std::string_view usage_text();

// Prints a usage error: the message and a line feed on standard error, then the usage
// text on standard output. Answers kExitUsage.
ExitStatus print_usage_error(std::string_view message);

}  // namespace qmr
