#pragma once
// The board's side of the git port: git's failures become the board's log errors here,
// and tree names are judged as the board needs them (text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/sys/runner.h"
#include "core/sys/git.h"

namespace qmr {

using TreeEntry = sys::TreeEntry;

// A git failure as the board tells it: its message, as a Git log error.
LogError log_error(const sys::GitError& e);

// The port's answer with its failure as a log error.
template <typename T>
Result<T, LogError> logged(Result<T, sys::GitError> r) {
  if (!r) return err(log_error(r.error()));
  return std::move(*r);
}

// `ls-tree` of `tree`; a name that is not UTF-8 fails the whole listing with NameNotText
// naming `tree`.
Result<std::vector<TreeEntry>, LogError> log_tree(const sys::Git& git, const std::string& tree);

// `git <args>` for the board, where no operation of the port fits: raw standard output,
// or a Git log error ("git is not installed", "git: <system error>", git's first line of
// standard error, or "git <subcommand> exited <code>").
Result<std::string, LogError> git_run(const sys::Git& git, const Args& args,
                                      std::optional<std::string_view> input = std::nullopt);
// git_run with standard output read as text (ill-formed UTF-8 replaced).
Result<std::string, LogError> git_text(const sys::Git& git, const Args& args);

}  // namespace qmr
