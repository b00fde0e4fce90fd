#pragma once
// How the tool starts git and other programs, and small predicates several commands share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

// "-C", the folder, then the arguments.
Args git_args(std::string_view folder, const Args& args);

// Runs any program; its standard output as text, or one message for every way it can
// fail: "<program> is not installed", "<program>: <system error>", the first line of
// standard error, or "<program> exited <code>".
Result<std::string, std::string> run_tool(const Runner& runner, const std::string& program,
                                          const Args& args,
                                          std::optional<std::string_view> input = std::nullopt);

// Yes when the checkout has no remote named origin.
Result<bool, std::string> no_origin(const Runner& runner, const std::string& folder);

// `git -C <folder> <args>` for the task command: standard output as text, or a message.
Result<std::string, std::string> git_in_dir(const Runner& runner, const std::string& folder,
                                            const Args& args);

// Why git refused a push: the first line of its standard error that is not blank and not
// the "To <origin>" line its report begins with; none when there is no such line.
std::optional<std::string> push_refusal_line(std::string_view stderr_text);

// `git -C <folder> push <args>`: nothing, or "git is not installed", "git: <system error>",
// the refusal's reason (push_refusal_line) or "git push exited <code>".
Result<Unit, std::string> git_push(const Runner& runner, const std::string& folder,
                                   const Args& args);

// Whether a file name (one path component) looks like a file of secrets: .env and its
// kin, key and certificate stores, credentials files, terraform state.
bool looks_like_secret_file(std::string_view name);

// Whether a text from outside (AGENTS.md, an event log, the remote) may be handed to git
// as a branch name: git's rules for a ref name under refs/heads/, and not beginning with
// "-" (so that it can never read as an option) or "+" (a forced refspec).
bool valid_branch_name(std::string_view name);

// Whether a text from outside may be handed to git as a commit: 7 to 64 hex digits.
bool looks_like_commit_id(std::string_view text);

}  // namespace qmr
