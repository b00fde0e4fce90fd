#pragma once
// The task provider `qmr init` proposes (git or GitHub), with one sentence and one code
// that say why.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/provider/selection.h"
#include "core/sys/git.h"

namespace qmr {

struct ProviderChoice {
  std::optional<ProviderKind> provider;  // none: AGENTS.md names a provider qmr does not know
  std::string why;
  std::string why_code;
  Params why_params;
  bool given = false;        // --provider decided
  bool line_wanted = false;  // AGENTS.md exists and names no provider
  friend bool operator==(const ProviderChoice&, const ProviderChoice&) = default;
};

// "github", "git", or none for an unknown provider.
std::optional<std::string_view> provider_name(const ProviderChoice& choice);

// An existing AGENTS.md's provider: line wins; else `given` (the --provider value, "git"
// or "github"); else what origin and gh's sign-in suggest.
ProviderChoice choose_provider(const Runner& runner, const sys::Git& repo,
                               const std::optional<std::string>& given);

// The decision without looking at AGENTS.md.
ProviderChoice decide_provider(const Runner& runner, const sys::Git& repo,
                               const std::optional<std::string>& given);

}  // namespace qmr
