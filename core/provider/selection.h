#pragma once
// Project settings that decide where a project's work is kept: the `provider:` and
// `claim-timeout-days:` lines of its AGENTS.md, and the GitHub repository its origin points
// at. Read afresh on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys/git.h"

namespace qmr {

// The GitHub host origin URLs are matched against.
inline constexpr std::string_view kGithubHost = "github.com";

enum class ProviderKind : uint8_t { Git, Github };

// The `provider:` line: GitHub without one, git or GitHub as written (case counts, a "#"
// comment after the value ignored); anything else answers
// "unknown provider '<value>' in AGENTS.md — known: github, git".
Result<ProviderKind, std::string> select_provider(const std::string& checkout);

// The claim timeout as written (the first run of ASCII digits of the
// `claim-timeout-days:` line, "2" without one) and its value, none when it does not fit.
struct ClaimTimeout {
  std::string text;
  std::optional<int64_t> days;
  friend bool operator==(const ClaimTimeout&, const ClaimTimeout&) = default;
};
ClaimTimeout claim_timeout_days(const std::string& checkout);

// "owner/name" of the GitHub repository origin points at; none for every failure (no
// origin, git missing, another host, more or fewer path pieces).
std::optional<std::string> origin_github_slug(const sys::Git& git);

// The same for an origin URL as git prints it.
std::optional<std::string> github_slug_of_url(std::string url);

}  // namespace qmr
