/*
 * Builds the provider that a command works through. The GitHub branch needs only the origin's
 * slug, while the git branch first has to find the git directory and a member id in it. Both share
 * one git runner and the claim timeout read from the checkout, and failures on the way come back
 * as a TaskError.
 */
#include "core/provider/board.h"

#include <filesystem>

#include "core/context.h"
#include "core/keychain.h"
#include "core/provider/git/append.h"
#include "core/provider/git/git_provider.h"
#include "core/provider/git/tips.h"
#include "core/provider/github_wire.h"
#include "core/provider/member_id.h"
#include "core/sys/git.h"

namespace qmr {

namespace fs = std::filesystem;

std::optional<std::string> tips_folder(const Environment& env) {
  std::optional<fs::path> cache;
  // A relative XDG_CACHE_HOME is passed over, not refused, and HOME is tried next.
  if (auto xdg = env.get("XDG_CACHE_HOME"); xdg && xdg->starts_with("/")) {
    cache = fs::path(*xdg);
  } else if (auto home = env.get("HOME"); home && !home->empty()) {
    cache = fs::path(*home) / ".cache";
  }
  if (!cache) return std::nullopt;
  fs::path tips = *cache / "quillmere" / "tips";
  // Climbs from the tips folder to the root, whether or not the folders exist yet. With
  // HOME=/home/u, an entry /home/u/.git is enough to give none. symlink_status makes a dangling
  // ".git" link count too.
  for (fs::path p = tips;; p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p / ".git", ec))) return std::nullopt;
    if (p == p.parent_path() || p.empty()) break;
  }
  return tips.string();
}

// A failure is kept like an answer, so git is not asked again after an error. The reference points
// into this object and must not outlive it.
const Result<std::string, LogError>& GitDirOnce::get() {
  if (!got_) got_ = qmr::git_dir(checkout_);
  return *got_;
}

Result<OpenedProvider, TaskError> open_provider(const Context& ctx, ProviderKind kind,
                                                const std::string& checkout, TimePoint now,
                                                GitDirOnce& git_dir) {
  const Runner& runner = ctx.runner;
  ClaimTimeout timeout = claim_timeout_days(checkout);
  auto git = std::make_shared<const sys::RunnerGit>(ctx.git(checkout));
  if (kind == ProviderKind::Github) {
    std::optional<std::string> slug = origin_github_slug(*git);
    if (!slug)
      return err(TaskError::ask_failed("this checkout has no origin this provider can keep work on"));
    // Takes what follows the last slash: "owner/app" gives "app". Without a slash, npos + 1 wraps
    // to 0 and the whole slug is used.
    std::string name = slug->substr(slug->rfind('/') + 1);
    auto made = make_github_provider(
        GithubProviderConfig{std::move(timeout), *slug, std::move(name), checkout, now, runner,
                             std::move(git)});
    if (!made) return err(std::move(made.error()));
    return OpenedProvider{std::move(*made), std::nullopt};
  }
  // A person's events on this computer are kept under <machine>-person-<random>.
  std::string role = read_worktree_role(checkout).value_or("person");
  const auto& dir = git_dir.get();
  if (!dir) return err(signing_key_refusal(dir.error()));
  auto id = actor_id_in(*dir, role);
  if (!id) return err(signing_key_refusal(id.error()));
  auto made = make_git_provider(GitProviderConfig{std::move(timeout), checkout, id->id, role, now,
                                                  runner, tips_folder(ctx.env),
                                                  keychain_store_lock(ctx.env), std::move(git)});
  if (!made) return err(std::move(made.error()));
  // An id that could not be kept does not fail the opening; the error travels with the provider.
  return OpenedProvider{std::move(*made), std::move(id->unsaved)};
}

std::optional<std::string> board_repository(const std::string& checkout) {
  auto common = common_git_dir(checkout);
  if (!common) return std::nullopt;
  return repository_text(*common);
}

}  // namespace qmr
