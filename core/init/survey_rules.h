#pragma once
// The survey's rules: what a repository scan proposes for AGENTS.md (sections for
// migrations, a frontend, a desktop app and CI; whole files for sub-folders with a build of
// their own), and which top-level folders nothing explains. Reads the scan only.
#include <string>
#include <string_view>
#include <vector>

#include "core/init/survey.h"
#include "core/init/survey_scan.h"

namespace qmr {

// Top-level folders that are never reported as unexplained.
inline constexpr std::string_view kKnownFolders =
    "src lib app apps packages crates cmd pkg internal bin scripts tests test spec docs doc "
    "examples assets public static config";
// Folders that never make an area.
inline constexpr std::string_view kAreaSkipFolders = "test tests vendor examples fixtures third_party node_modules";

inline constexpr std::size_t kMaxAreas = 6;

// Migrations, frontend, desktop and CI sections (each when it fires), then at most six areas.
std::vector<SurveyProposal> apply_survey_rules(const SurveyScan& scan);

// Lower case; runs of anything but a-z and 0-9 become one "-"; no "-" at either end.
std::string folder_slug(std::string_view text);

// One "folder-unknown" item per top-level folder that no rule knows and no finding explains.
std::vector<SurveyItem> unexplained_folders(const SurveyScan& scan);

}  // namespace qmr
