#pragma once
// Opening a checkout's board: the provider the project chose, for the member id the
// checkout acts under. The task commands reach the board through this door and the
// provider interface (core/task/provider.h) only.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/provider/git/log_error.h"
#include "core/provider/selection.h"
#include "core/result.h"
#include "core/sys/runner.h"
#include "core/task/provider.h"
#include "core/timefmt.h"

namespace qmr {

struct Context;
class Environment;

// The folder verified log tips are remembered in: quillmere/tips in XDG_CACHE_HOME (when
// absolute) or in $HOME/.cache; none without either, and none when any folder on its
// path holds a ".git" entry (a cache inside a repository would end up in it).
std::optional<std::string> tips_folder(const Environment& env);

// A provider opened for one command. `unsaved_id` is set when the member id the provider
// records under could not be kept: the command may read, but not record.
struct OpenedProvider {
  std::unique_ptr<TaskProvider> provider;
  std::optional<LogError> unsaved_id;
};

// The checkout's git directory, asked of git once however many steps of a command need it.
class GitDirOnce {
 public:
  explicit GitDirOnce(const sys::Git& checkout) : checkout_(checkout) {}
  const Result<std::string, LogError>& get();
  // The answer when an earlier git run already gave it.
  void know(std::string git_dir) { got_ = std::move(git_dir); }

 private:
  const sys::Git& checkout_;
  std::optional<Result<std::string, LogError>> got_;
};

Result<OpenedProvider, TaskError> open_provider(const Context& ctx, ProviderKind kind,
                                                const std::string& checkout, TimePoint now,
                                                GitDirOnce& git_dir);

// The repository whose refs hold a git board, the same text for every worktree of it; none
// when the checkout's git folder cannot be made out.
std::optional<std::string> board_repository(const std::string& checkout);

}  // namespace qmr
