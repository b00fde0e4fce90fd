/*
 * Runs choose_provider over a table of repositories and machines and compares the provider, the
 * code, the flags and the number of commands run. Each case gets its own isolated folder, an
 * AGENTS.md laid out by its Agents value, and a scripted runner that answers for git and gh.
 * Counting the runs pins the order of the decision: a case settled early must not go on to ask git
 * or gh.
 */
#include "core/init/choice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

struct Machine {
  std::optional<std::string> origin;  // none: git remote get-url fails
  std::optional<int> gh_status;       // none: gh is not installed
};

testing::ScriptedRunner machine(Machine m) {
  // The lambda holds its own copy of m. It answers every git call alike, whatever the arguments,
  // and takes any other program to be gh.
  return testing::ScriptedRunner([m](const testing::RunCall& c) -> Result<RawOutput, RunError> {
    if (c.program == "git") {
      if (!m.origin) return RawOutput{"", "error: No such remote 'origin'", 2};
      return RawOutput{*m.origin + "\n", "", 0};
    }
    if (!m.gh_status) return err(RunError{RunError::Kind::NotFound, "gh", ""});
    // A token is printed even with a failing status, so the case with status 1 passes only if the
    // exit status decides and not the output.
    return RawOutput{"gho_secret\n", "", *m.gh_status};
  });
}

TEST(ProviderChoice, DecidedInOrder) {
  enum class Agents { None, Folder, NoLine, Git, Capitalised };
  struct Case {
    Agents agents;
    std::optional<std::string> given;
    Machine m;
    std::optional<ProviderKind> provider;
    std::string why_code;
    bool given_out, line_wanted;
    // Git and gh calls together: 0 when the file or the flag decides, 1 when there is no origin, 2
    // when origin is elsewhere, 3 once gh is asked as well.
    std::size_t runs;
  } cases[] = {
      {Agents::None, "github", {}, ProviderKind::Github, "provider-given", true, false, 0},
      {Agents::None, "git", {}, ProviderKind::Git, "provider-given", true, false, 0},
      {Agents::Git, "github", {}, ProviderKind::Git, "provider-in-agents-md", false, false, 0},
      {Agents::Capitalised, std::nullopt, {}, std::nullopt, "provider-unknown", false, false, 0},
      {Agents::NoLine, std::nullopt, {std::nullopt, 0}, ProviderKind::Git, "provider-no-origin", false, true, 1},
      {Agents::NoLine, "github", {}, ProviderKind::Github, "provider-given", true, true, 0},
      {Agents::Folder, std::nullopt, {"https://gitlab.com/o/r.git", 0}, ProviderKind::Git, "provider-elsewhere", false, false, 2},
      {Agents::None, std::nullopt, {"git@github.com:o/r.git", 1}, ProviderKind::Git, "provider-gh-not-signed-in", false, false, 3},
      {Agents::None, std::nullopt, {"git@github.com:o/r.git", std::nullopt}, ProviderKind::Git, "provider-gh-not-signed-in", false, false, 3},
      {Agents::None, std::nullopt, {"https://github.com/o/r", 0}, ProviderKind::Github, "provider-github", false, false, 3},
  };
  for (const auto& c : cases) {
    testing::Isolated iso;
    const std::string dir = iso.path("repo");
    fs::create_directories(dir);
    switch (c.agents) {
      case Agents::None: break;
      case Agents::Folder: fs::create_directories(dir + "/AGENTS.md"); break;
      // The indented key must not count as a provider: line, which is why the NoLine cases expect
      // line_wanted to be true.
      case Agents::NoLine: testing::write_file(dir + "/AGENTS.md", "# Agents\n  provider: git\n"); break;
      case Agents::Git: testing::write_file(dir + "/AGENTS.md", "provider: git   # kept here\n"); break;
      // Names are matched with their case, so "GitHub" is unknown; the extra space and the "#"
      // part must be gone from the name reported below.
      case Agents::Capitalised: testing::write_file(dir + "/AGENTS.md", "provider:  GitHub # no\n"); break;
    }
    auto runner = machine(c.m);
    const ProviderChoice got = choose_provider(runner, sys::RunnerGit(runner, dir, sys::locating_unset()), c.given);
    // The expected code is added to the failure message to show which row of the table failed.
    EXPECT_EQ(got.provider, c.provider) << c.why_code;
    EXPECT_EQ(got.why_code, c.why_code);
    EXPECT_EQ(got.given, c.given_out) << c.why_code;
    EXPECT_EQ(got.line_wanted, c.line_wanted) << c.why_code;
    EXPECT_EQ(runner.calls().size(), c.runs) << c.why_code;
    if (c.why_code == "provider-unknown") {
      EXPECT_EQ(got.why, "unknown provider 'GitHub' in AGENTS.md \u2014 known: github, git");
      EXPECT_EQ(got.why_params, (Params{{"name", "GitHub"}}));
      EXPECT_EQ(provider_name(got), std::nullopt);
    } else {
      EXPECT_TRUE(got.why_params.empty());
    }
    if (c.why_code == "provider-github") {
      EXPECT_EQ(got.why, "origin is on GitHub and gh is signed in");
      // The token is never read: gh runs with its standard output discarded.
      EXPECT_EQ(runner.calls().back().keep, Keep::Status);
      EXPECT_EQ(runner.calls().back().args, (Args{"auth", "token"}));
      EXPECT_EQ(runner.calls().back().cwd, dir);
      EXPECT_EQ(provider_name(got), "github");
    }
    if (c.why_code == "provider-no-origin") {
      EXPECT_EQ(got.why, "this repository has no origin, so the team's work is kept in the repository itself");
    }
  }
}

}  // namespace
}  // namespace qmr
