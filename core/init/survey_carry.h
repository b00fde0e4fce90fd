#pragma once
// The survey of a repository, read-only: the scan and its rules, the recent history (colour
// only, never a reason to propose), and the sections of other agent tools' instruction
// files, carried over once into the proposals and switched off by default. Nothing in the
// repository is changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/init/survey.h"
#include "core/sys/git.h"

namespace qmr {

inline constexpr std::size_t kHistoryCommits = 500;
inline constexpr std::size_t kThinHistory = 50;
inline constexpr std::size_t kCarriedFileLimit = 16384;

// None when the repository's files cannot be listed. `name` is the project's name, under
// which its own member worktrees live (.worktrees/<name>-<role>).
std::optional<Survey> survey_repository(const sys::Git& git, std::string_view name);

// With ids: the proposals named by one of them; without: those on by default; none
// without a survey. Survey order either way.
std::vector<SurveyProposal> select_proposals(const Survey* survey,
                                             const std::optional<std::vector<std::string>>& ids);

// The history as read from `git log --format=%x1e%s --name-only` output.
SurveyHistory history_from_log(std::string_view log);

// The tool whose instruction file lies at this repository path, or none for a path that
// is no other tool's instruction file.
std::optional<std::string_view> carried_tool(std::string_view path);

// The proposals carried from one instruction file's text (already read, UTF-8).
std::vector<SurveyProposal> carried_proposals(std::string_view path, std::string_view content);

}  // namespace qmr
