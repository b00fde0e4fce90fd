#pragma once
// What the first commit of a project may hold: no risky git settings of the repository's
// own, not one of the person's own folders, no repository inside, not too large, and no
// file that looks like a secret. Also the two ignore texts a new repository gets.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr::add {

struct FirstCommitLimits {
  std::uint64_t max_file_bytes = 50ull * 1024 * 1024;
  std::uint64_t max_total_bytes = 500ull * 1024 * 1024;
  std::uint64_t max_files = 20000;
};

// The ".gitignore" of a new repository that has none.
extern const std::string_view gitignore_text;
// What ".git/info/exclude" gets when the folder has a ".gitignore" of its own: the secrets
// and the bulkiest tool folders, with no re-inclusions.
extern const std::string_view never_in_commit_block;

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct ContentProblem {
  enum class Kind { InnerRepository, FileTooLarge, FolderTooLarge, Unreadable };
  Kind kind = Kind::FolderTooLarge;
  std::filesystem::path path;  // not for FolderTooLarge
  std::string error;           // Unreadable only
};

struct SecretTally {
  std::size_t count = 0;
  std::vector<std::string> kept;  // the first five, as listed
};

// The names considered for the first commit, in listing order, each followed by a NUL.
using CheckedList = std::string;

struct Listing {
  CheckedList checked;
  SecretTally secrets;
  std::optional<ContentProblem> problem;
};

// Passes, or the refusal "risky-config" for a local or worktree setting that would run a
// program while the first commit is made.
Result<Unit, Refusal> check_risky_config(const sys::Git& repo);

// Whether the candidate folder, resolved, is the (canonical) root.
bool is_personal_folder(const std::filesystem::path& canonical_root,
                        const std::filesystem::path& candidate);
// The refusal "personal-folder" when the root is /Applications or one of the home folder's
// own folders (Documents, Desktop, Downloads, …).
Result<Unit, Refusal> check_personal_folders(const std::filesystem::path& root,
                                             const std::optional<std::filesystem::path>& home);

// Lists what `git add -A` would take in the repository's folder (the ignore rules of the
// bare repository `rules_of` instead of its own, when given), checking each name as it
// comes; stops at the first problem. The failure is the reason git could not list.
Result<Listing, std::string> list_first_commit_files(const sys::Git& repo,
                                                     const std::optional<std::string>& rules_of,
                                                     const FirstCommitLimits& limits);

enum class Listed { Considered, Gone };
// Checks one listed name and counts it in the tally.
Result<Listed, ContentProblem> check_listed_file(const std::filesystem::path& root,
                                                 std::string_view name,
                                                 const FirstCommitLimits& limits, Tally& tally);

// The refusal for a problem of the listing.
Refusal check_first_commit_contents(const std::filesystem::path& root,
                                    const ContentProblem& problem);

// Whether a listed name (a path relative to the root, "/" between folders) looks like a
// file of secrets.
bool listed_name_looks_secret(std::string_view name);

// Every check a first commit needs, in order: the risky settings (only for a repository
// an earlier add made), the personal folders, what the commit would hold, secrets. For a
// folder that is no repository yet the ignore rules of the repository about to be made
// are predicted with a scratch repository. The root is the repository's folder. Answers
// the checked list.
Result<CheckedList, Refusal> check_first_commit(const sys::Git& repo, bool is_repository,
                                                const std::optional<std::filesystem::path>& home);

}  // namespace qmr::add
