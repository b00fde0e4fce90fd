#pragma once
// The first look at a repository before `qmr init` proposes anything: which files, folders,
// languages, instruction files, CI and check configurations, worktrees and agent branches
// are there. It classifies names by fixed tables, runs git three times, reads no file's
// content (CLAUDE.md aside) and writes nothing.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/git.h"

namespace qmr {

// The tables, each a space-separated list of words.
inline constexpr std::string_view kInstructionFiles =
    "AGENTS.md CLAUDE.md CLAUDE.local.md GEMINI.md .cursorrules .windsurfrules .clinerules";
inline constexpr std::string_view kCiFiles =
    ".gitlab-ci.yml .circleci/config.yml Jenkinsfile azure-pipelines.yml bitbucket-pipelines.yml "
    ".drone.yml .woodpecker.yml .github/workflows/*.yml .github/workflows/*.yaml .buildkite/*.yml "
    ".woodpecker/*.yml";
inline constexpr std::string_view kLanguages =
    "rs:Rust ts,tsx:TypeScript js,jsx,mjs,cjs:JavaScript svelte:Svelte vue:Vue py:Python go:Go "
    "java:Java kt:Kotlin swift:Swift rb:Ruby php:PHP cs:C# c,h:C cc,cpp,hpp:C++ sh,bash:Shell "
    "sql:SQL";
inline constexpr std::string_view kCheckFiles =
    "rustfmt.toml .rustfmt.toml clippy.toml .clippy.toml eslint.config.js eslint.config.mjs "
    "eslint.config.cjs eslint.config.ts .eslintrc .eslintrc.js .eslintrc.cjs .eslintrc.json "
    ".eslintrc.yml .eslintrc.yaml .prettierrc .prettierrc.json .prettierrc.yml .prettierrc.yaml "
    ".prettierrc.js .prettierrc.cjs prettier.config.js prettier.config.mjs prettier.config.cjs "
    "biome.json biome.jsonc vitest.config.ts vitest.config.js vitest.config.mts jest.config.js "
    "jest.config.ts jest.config.cjs jest.config.mjs playwright.config.ts playwright.config.js "
    "pytest.ini tox.ini ruff.toml .ruff.toml mypy.ini .golangci.yml .golangci.yaml "
    ".pre-commit-config.yaml Makefile justfile Taskfile.yml";
inline constexpr std::string_view kInterfaceFiles =
    "svelte.config.js svelte.config.ts vite.config.js vite.config.ts vite.config.mjs "
    "next.config.js next.config.mjs next.config.ts astro.config.mjs astro.config.ts "
    "nuxt.config.js nuxt.config.ts angular.json";
// The source folder a desktop web-view shell keeps at a project's top, and its two
// configuration files (JSON and TOML).
inline constexpr std::string_view kDesktopShellFolder = "src-tauri";
inline constexpr std::string_view kDesktopFiles = "src-tauri/tauri.conf.json src-tauri/Tauri.toml";

struct BuildFileKind {
  std::string_view file;
  std::string_view stack;
};
inline constexpr BuildFileKind kBuildFiles[] = {
    {"Cargo.toml", "Rust"},
    {"package.json", "JavaScript/TypeScript"},
    {"pyproject.toml", "Python"},
    {"go.mod", "Go"},
};

inline constexpr std::string_view kOwnRoles[] = {"developer", "reviewer", "maintainer"};

inline constexpr std::size_t kMaxScannedNames = 100000;
inline constexpr std::size_t kMaxLanguages = 6;

struct LanguageCount {
  std::string name;
  std::vector<std::string> extensions;  // those seen, in table order
  std::size_t files = 0;
};

struct BuildFile {
  std::string path;
  std::string stack;
};

struct ForeignWorktree {
  std::string path;
  bool registered = false;  // git lists it as a worktree of this repository
};

struct ClaudeMdPresence {
  enum class Kind { None, LacksLine, Imported, ThroughLink };
  Kind kind = Kind::None;
  std::string path;  // "CLAUDE.md" or ".claude/CLAUDE.md"; empty for None
  friend bool operator==(const ClaudeMdPresence&, const ClaudeMdPresence&) = default;
};

struct SurveyScan {
  std::vector<LanguageCount> languages;
  std::vector<BuildFile> build_files;
  std::vector<std::string> folders;
  std::vector<std::string> instructions;
  std::vector<std::string> ci;
  std::vector<std::string> checks;
  std::vector<std::string> migrations;
  std::vector<std::string> interface;
  std::vector<std::string> desktop;
  std::vector<ForeignWorktree> worktrees;
  std::vector<std::string> branches;
  ClaudeMdPresence claude_md;
  std::size_t unprintable = 0;
  bool capped = false;
};

// The scan of the repository `git` is bound to; none when its files cannot be listed.
std::optional<SurveyScan> scan_repository(const sys::Git& git, std::string_view name);

// What git lists for a scan: the files (`ls-files -z`), the registered worktrees
// (`worktree list --porcelain`) and the agent tools' branches, one a line; a listing
// git could not give is empty.
struct ScanListing {
  std::string files;
  std::string worktrees;
  std::string branches;
};

// The scan of what git listed for the repository in `repo_dir`, whose .worktrees folder
// and CLAUDE.md files are looked at too.
SurveyScan scan_listing(const std::filesystem::path& repo_dir, std::string_view name,
                        const ScanListing& listing);

ClaudeMdPresence claude_md_presence(const std::filesystem::path& repo_dir);

// No character below U+0020, none from U+007F to U+009F, neither U+2028 nor U+2029.
bool survey_printable(std::string_view text);

}  // namespace qmr
