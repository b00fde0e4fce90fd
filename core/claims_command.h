#pragma once
// `qmr claims`: every claim origin holds under refs/claims/, how old it is and whether it
// is past the project's claim timeout. Also the argument front that `qmr claim-release`
// shares: the positional words, the `--repo` path and the repository folder they name.
#include <optional>
#include <string>
#include <vector>

#include "core/handlers.h"

namespace qmr {

struct ClaimsArgs {
  std::vector<std::string> positional;  // every word that is not `--repo` or its path
  std::optional<std::string> repo;      // the last `--repo` path given
};

// `--repo <path>` and `--repo=<path>` anywhere; every other word is positional.
ClaimsArgs claims_repo_args(const Words& words);

// The `--repo` path as given, else the project of that name in the projects directory
// (found from the context's environment); it must have a ".git" entry. On failure the
// refusal is already printed.
std::optional<std::string> claims_repo_folder(const Context& ctx, const std::string& repo_word,
                                              const std::optional<std::string>& repo_path);

}  // namespace qmr
