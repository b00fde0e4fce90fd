#pragma once
// How the tool starts git and other programs, and small predicates several commands share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/runner.h"

namespace qmr {

// One line of a tree listing, in the order git lists them.
struct TreeEntry {
  std::string mode;    // "100644"
  std::string type;    // "blob", "tree", "commit"
  std::string object;  // the object id
  std::string name;    // the entry's name inside the tree
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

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

// `git -C <folder> <args>` for the event-log code: raw standard output, or a Git log
// error ("git is not installed", "git: <system error>", git's first line of standard
// error, or "git <subcommand> exited <code>").
Result<std::string, LogError> git_run(const Runner& runner, const std::string& folder,
                                      const Args& args,
                                      std::optional<std::string_view> input = std::nullopt);

// `git ls-tree -z <tree>`; a name that is not UTF-8 fails the whole listing with
// NameNotText naming `tree`.
Result<std::vector<TreeEntry>, LogError> git_ls_tree(const Runner& runner,
                                                     const std::string& folder,
                                                     const std::string& tree);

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
