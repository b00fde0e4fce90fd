#pragma once
// Project settings that decide where a project's work is kept: the GitHub repository its
// origin points at.
#include <optional>
#include <string>

#include "core/runner.h"

namespace qmr {

// The GitHub host origin URLs are matched against.
inline constexpr std::string_view kGithubHost = "github.com";

// "owner/name" of the GitHub repository origin points at; none for every failure (no
// origin, git missing, another host, more or fewer path pieces).
std::optional<std::string> origin_github_slug(const Runner& runner, const std::string& checkout);

// The same for an origin URL as git prints it.
std::optional<std::string> github_slug_of_url(std::string url);

}  // namespace qmr
