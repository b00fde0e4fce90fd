#pragma once
// The command handlers the dispatcher hands words to. Each takes the words as the system
// passed them (bytes; a handler checks or converts what must be text) and answers the
// exit status of the process.
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/result.h"

namespace qmr {

class Runner;

using Words = std::vector<std::string>;

// A command line the dispatcher must answer with a usage error: the message (beginning
// "qmr: ") on standard error, then the usage text on standard output, exit status 2.
struct UsageError {
  std::string message;
};

// Project linking and upload: the words after "add" / "upload".
ExitStatus cmd_add(Words words);
ExitStatus cmd_upload(Words words);

// Project set-up: the words after "init". Answers an exit status (3 and 21 to 25
// included) or a usage error.
Result<ExitStatus, UsageError> cmd_init(Words words);

// Task board and claims: the words after "task" / "claims" / "claim-release".
ExitStatus task_command(Words words);
ExitStatus claims_command(Words words);
ExitStatus claim_release_command(Words words);

// Members. `cmd_tell` and `cmd_restart` get all the words, the command word included.
ExitStatus cmd_list(Words words);
ExitStatus cmd_tell(Words words);
ExitStatus cmd_role(std::string name);
// Replaces the process when the project's session exists; returns only on a refusal.
ExitStatus cmd_attach(std::string repo);
// The checks run before "drop" / "restart" (over the words after the command word).
Result<Unit, UsageError> parse_drop_args(const Words& words);
ExitStatus cmd_drop(Words words);
Result<Unit, UsageError> parse_restart_args(const Words& words);
ExitStatus cmd_restart(Words words);

// The agent tool's hook: the words after "guard". Whatever it answers, qmr exits 0.
ExitStatus guard_command(Words words);

// Supervisor, status board and readiness: the words after the command word.
ExitStatus cmd_supervise(Words words);
ExitStatus cmd_status(Words words);
ExitStatus cmd_ready(Words words);
ExitStatus cmd_doctor(Words words);

// The words after "credential-exec". Replaces the process with the wrapped command or
// ends it with its own status; if it returns, qmr exits 0.
ExitStatus cmd_credential_exec(Words words);

// `qmr <repo> <role> [suffix]`: the three words as text (malformed UTF-8 replaced), the
// suffix empty when none was given.
ExitStatus start_member(const Runner& runner, std::string repo, std::string role,
                        std::string suffix);

}  // namespace qmr
