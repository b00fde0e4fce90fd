#pragma once
// The command handlers the dispatcher hands words to. Each takes the context made once at
// the start (the ports and the environment) and the words as the system passed them
// (bytes; a handler checks or converts what must be text), and answers the exit status of
// the process.
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/result.h"

namespace qmr {

struct Context;

using Words = std::vector<std::string>;

// A command line the dispatcher must answer with a usage error: the message (beginning
// "qmr: ") on standard error, then the usage text on standard output, exit status 2.
struct UsageError {
  std::string message;
};

// Project linking and upload: the words after "add" / "upload".
ExitStatus cmd_add(const Context& ctx, Words words);
ExitStatus cmd_upload(const Context& ctx, Words words);

// Project set-up: the words after "init". Answers an exit status (3 and 21 to 25
// included) or a usage error.
Result<ExitStatus, UsageError> cmd_init(const Context& ctx, Words words);

// Task board and claims: the words after "task" / "claims" / "claim-release".
ExitStatus task_command(const Context& ctx, Words words);
ExitStatus claims_command(const Context& ctx, Words words);
ExitStatus claim_release_command(const Context& ctx, Words words);

// Members. `cmd_tell` and `cmd_restart` get all the words, the command word included.
ExitStatus cmd_list(const Context& ctx, Words words);
ExitStatus cmd_tell(const Context& ctx, Words words);
ExitStatus cmd_role(const Context& ctx, std::string name);
// Replaces the process when the project's session exists; returns only on a refusal.
ExitStatus cmd_attach(const Context& ctx, std::string repo);
// The checks run before "drop" / "restart" (over the words after the command word).
Result<Unit, UsageError> parse_drop_args(const Words& words);
ExitStatus cmd_drop(const Context& ctx, Words words);
Result<Unit, UsageError> parse_restart_args(const Words& words);
ExitStatus cmd_restart(const Context& ctx, Words words);

// The agent tool's hook: the words after "guard". Whatever it answers, qmr exits 0. It
// starts on every tool call, so it reads only what it needs of the context.
ExitStatus guard_command(const Context& ctx, Words words);

// Supervisor, status board and readiness: the words after the command word.
ExitStatus cmd_supervise(const Context& ctx, Words words);
ExitStatus cmd_status(const Context& ctx, Words words);
ExitStatus cmd_ready(const Context& ctx, Words words);
ExitStatus cmd_doctor(const Context& ctx, Words words);

// The words after "credential-exec". Replaces the process with the wrapped command or
// ends it with its own status; if it returns, qmr exits 0.
ExitStatus cmd_credential_exec(const Context& ctx, Words words);

// `qmr <repo> <role> [suffix]`: the three words as text (malformed UTF-8 replaced), the
// suffix empty when none was given.
ExitStatus start_member(const Context& ctx, std::string repo, std::string role,
                        std::string suffix);

}  // namespace qmr
