#pragma once
// Where a project keeps its task board and how long a claim holds, as its AGENTS.md says;
// and which GitHub repository the checkout's origin names. Read afresh on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runner.h"

namespace qmr {

// The host of origin URLs that name a GitHub repository.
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

// "owner/name" of origin's repository when origin is a GitHub web, ssh or scp-like URL
// with exactly those two path pieces; none for anything else, a failing git included.
std::optional<std::string> origin_github_slug(const Runner& runner, const std::string& checkout);

}  // namespace qmr
