#pragma once
// A repository's own files read without starting git, for questions asked on every read of
// the board (the app asks for every project every few seconds). Each answers only where
// the files leave no doubt what git would say; otherwise the caller asks git.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/git.h"

namespace qmr::sys {

// Where the work tree whose top is `folder` keeps its git files: its `.git` folder, or the
// folder a "gitdir:" file in its place names, and the folder its shared files are in (the
// one `commondir` names, else the same). None when `folder` has neither.
struct GitDirs {
  std::string git_dir;
  std::string common_dir;
};
std::optional<GitDirs> git_dirs_of(const std::string& folder);

// A variable of the environment git would be started with; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// True when no configuration file git reads for the work tree at `folder` so much as
// contains `word` (lower-case ASCII; the files are read case-insensitively), each of them
// could be read, and nothing can bring in a setting unseen here: no include, no backslash
// (an escape can spell a name), no per-worktree file, no repository git would not open,
// no configuration or repository named through the environment. False means "ask git",
// never that the word is there.
bool config_never_mentions(const std::string& folder, std::string_view word, const EnvLookup& env);

// The work tree's top folder and its git folder as `rev-parse --show-toplevel
// --absolute-git-dir` run in `folder` would say them, where `folder` is the top of a work
// tree whose files leave no doubt (no work tree kept elsewhere, no bare repository, nothing
// named through the environment); none means "ask git".
std::optional<CheckoutDirs> checkout_dirs_from_files(const std::string& folder, const EnvLookup& env);

}  // namespace qmr::sys
