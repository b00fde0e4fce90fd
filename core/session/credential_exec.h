#pragma once
// `qmr credential-exec <label|--reviewer-token> [--] <command…>`: the credential layer
// between a member's window and its agent tool. It reads the secret from the keychain,
// puts it into its own environment and becomes the command, so the secret never stands
// on a command line; only the label does.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/credentials.h"

namespace qmr {

// The message for a credential that cannot be read.
std::string credential_failure_text(const CredentialError& failure);

// Becomes the command with the names removed from its environment and then the pair
// set; ends the process with 2 when there is no command and 126 when it cannot be started.
[[noreturn]] void exec_with_env(const std::vector<std::string>& command,
                                const std::optional<CredentialPair>& set,
                                const std::vector<std::string>& remove);

// Prints the text; on a terminal waits for Enter so the window's reader can see it. Ends
// the process with 1.
[[noreturn]] void hold_window_open(std::string_view text);

}  // namespace qmr
