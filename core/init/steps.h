#pragma once
// The steps of `qmr init`, in their fixed order: AGENTS.md (with its area files and the
// CLAUDE.md line), labels and the production environment (GitHub), this computer's
// signing key (git), the role worktrees, a first task, and the closing advice.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/init/run_report.h"
#include "core/sys/git.h"

namespace qmr {

class Keychain;

// The parsed command line of `qmr init`.
struct InitOptions {
  std::string repo;
  std::string trunk;
  std::string reviewer;
  std::vector<std::string> tests;
  std::optional<std::string> boundary;
  std::optional<std::string> provider;        // "git" or "github"
  std::optional<std::string> claude_md_line;  // 16 hex digits
  std::optional<std::vector<std::string>> sections;
  bool provider_line = false;
  bool yes = false;
  bool no_agents_md = false;
  bool no_labels = false;
  bool no_environment = false;
  bool no_worktrees = false;
  bool no_signing_key = false;
  bool no_first_task = false;
  bool survey = false;
  bool propose = false;
  bool json = false;
  bool commit = false;
};

inline constexpr std::string_view kRoles[] = {"developer", "reviewer", "maintainer"};

// dir/.worktrees/<name>-<role>
std::filesystem::path worktree_plan(const std::filesystem::path& dir, std::string_view name, std::string_view role);

// One line of the prerequisites list.
std::string tool_version_line(std::string_view tool, bool found, const Runner& runner);

// The new content of an AGENTS.md with the provider: line put right under its title.
std::string with_provider_line(std::string_view bytes, std::string_view provider);
std::string provider_line_text(std::string_view provider);

InitAnswer init_steps(const InitOptions& options, const PrerequisiteCheck& prerequisites, InitOutput& output,
                      const Runner& runner, const Keychain& keychain, const std::string& name,
                      const sys::Git& repo);

// The engine run with its outcome settled in the report.
InitAnswer run_init(const InitOptions& options, const PrerequisiteCheck& prerequisites, InitOutput& output,
                    const Runner& runner, const Keychain& keychain, const std::string& name,
                    const sys::Git& repo);

}  // namespace qmr
