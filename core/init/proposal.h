#pragma once
// The answer of `qmr init --propose --json`: everything init would do here, asked without
// changing anything; null wherever a question could not be asked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/claude_md_scan.h"
#include "core/init/choice.h"
#include "core/init/steps.h"
#include "core/init/survey.h"
#include "core/sys/runner.h"

namespace qmr {

struct ProposalFacts {
  ProviderChoice provider;
  std::vector<ClaudeMdShadow> shadows;
  std::optional<std::string> link_name;
  std::optional<ClaudeMdMissing> claude_md;
  std::optional<Survey> survey;
  bool signing_key_needed = false;
  std::optional<bool> signing_key_exists;
};

// The survey as JSON, keys in their fixed order.
std::string survey_json(const Survey& survey);

// One compact JSON object and a line feed.
std::string write_proposal_json(const Runner& runner, const std::string& repo, const std::filesystem::path& folder,
                                const InitOptions& options, bool network, const std::vector<std::string>& found,
                                const ProposalFacts& facts);

}  // namespace qmr
