/*
 * Checks both halves of the gh memory: which outcomes GithubMemory hands back and for which keys,
 * and whether gh_inputs and repository_stamp change when the things they describe change. The
 * first test uses plain words as keys and made-up outcomes, so it needs neither gh nor a disk. The
 * second works on real files in an isolated folder, because the stamps come from stat, and reads
 * variables from a map instead of the process environment.
 */
#include "app/core/projects/github_memory.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

// The opening words must stay as remotes_name_no_github_host expects them, since it matches the
// start of the error output.
const std::string kNoHost =
    "none of the git remotes configured for this repository point to a known GitHub host. To tell gh about a new "
    "GitHub host, please use `gh auth login`\n";

// The table runs from the widest memory to none: exit code 4 holds for both repositories, a
// remotes refusal for repo A alone, and a network failure or a real answer for neither.
TEST(GithubMemory, KeepsOnlyWhatFollowsFromThisComputer) {
  struct Case {
    const char* name;
    GhOutcome pr;
    bool kept_here;   // asked again in the same repository?
    bool kept_other;  // in another repository
  } cases[] = {
      {"authentication required", {4, "", "To get started with GitHub CLI, please run:  gh auth login\n"}, true, true},
      {"no GitHub host among the remotes", {1, "", kNoHost}, true, false},
      {"no remotes", {1, "", "no git remotes found\n"}, true, false},
      {"a network failure", {1, "", "error connecting to api.github.com\n"}, false, false},
      {"an answer", {0, "{\"number\":1}\n", ""}, false, false},
  };
  for (const Case& c : cases) {
    // A new memory per case keeps the exit code 4 of the first case from answering for the later
    // ones.
    GithubMemory memory;
    memory.saw_pull_requests("inputs", "repo A", c.pr);
    EXPECT_EQ(memory.pull_requests("inputs", "repo A").has_value(), c.kept_here) << c.name;
    EXPECT_EQ(memory.pull_requests("inputs", "repo B").has_value(), c.kept_other) << c.name;
    // Holds for every case: an entry made under one inputs text is not given out under another.
    EXPECT_FALSE(memory.pull_requests("other inputs", "repo A")) << c.name;
    if (c.kept_here) {
      EXPECT_EQ(memory.pull_requests("inputs", "repo A")->err, c.pr.err) << c.name;
    }
  }

  // A repository whose settings cannot be stamped is always asked.
  GithubMemory memory;
  memory.saw_pull_requests("inputs", std::nullopt, {1, "", kNoHost});
  EXPECT_FALSE(memory.pull_requests("inputs", std::nullopt));
  // What the same repository answers later replaces what was kept.
  memory.saw_pull_requests("inputs", "repo A", {1, "", kNoHost});
  // The key is the same but the error is a network failure, so the earlier entry is erased rather
  // than left to answer.
  memory.saw_pull_requests("inputs", "repo A", {1, "", "error connecting to api.github.com\n"});
  EXPECT_FALSE(memory.pull_requests("inputs", "repo A"));

  const GhOutcome never{1, "", "You are not logged into any GitHub hosts. Run gh auth login to authenticate.\n"};
  memory.saw_auth_status("inputs", never);
  ASSERT_TRUE(memory.auth_status("inputs"));
  EXPECT_EQ(memory.auth_status("inputs")->err, never.err);
  EXPECT_FALSE(memory.auth_status("other inputs"));
  // This is also exit code 1, but the text reports a failed login rather than none, so the kept
  // answer must go.
  memory.saw_auth_status("inputs", {1, "", "github.com\n  X Failed to log in to github.com using token\n"});
  EXPECT_FALSE(memory.auth_status("inputs"));
}

// Each step changes one thing that gh depends on and expects a different text; the repeated call
// in between shows that nothing else, such as the time, gets in.
TEST(GithubMemory, InputsFollowGhsSettingsAndVariablesButHoldNoToken) {
  testing::Isolated iso;
  std::map<std::string, std::string> vars{{"HOME", iso.path("home")}, {"GH_TOKEN", "ghp_secret"}};
  EnvReader env = [&](const std::string& name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  const std::string first = gh_inputs(env);
  EXPECT_EQ(first.find("ghp_secret"), std::string::npos) << first;
  EXPECT_EQ(gh_inputs(env), first);
  // HOME is the only folder variable set, so the file goes to its .config/gh; its line turns from
  // " -" into real stat values.
  testing::make_dirs(iso.path("home/.config/gh"));
  testing::write_file(iso.path("home/.config/gh/hosts.yml"), "github.com:\n");
  const std::string logged_in = gh_inputs(env);
  EXPECT_NE(logged_in, first);
  vars["GH_TOKEN"] = "ghp_other";
  EXPECT_NE(gh_inputs(env), logged_in);
  // GH_CONFIG_DIR wins over HOME. The folder does not exist, yet its path is still listed, marked
  // as absent.
  vars["GH_CONFIG_DIR"] = iso.path("elsewhere");
  EXPECT_NE(gh_inputs(env).find(iso.path("elsewhere/hosts.yml")), std::string::npos);

  // A repository's stamp changes with its remotes.
  testing::make_dirs(iso.path("repo/.git"));
  testing::make_dirs(iso.path("linked"));
  testing::write_file(iso.path("repo/.git/config"), "[core]\n");
  const auto before = repository_stamp(iso.path("repo"));
  ASSERT_TRUE(before);
  // The new content is longer, so the size alone changes the stamp even if both writes got the
  // same time.
  testing::write_file(iso.path("repo/.git/config"), "[core]\n[remote \"origin\"]\n\turl = https://github.com/a/b\n");
  EXPECT_NE(repository_stamp(iso.path("repo")), before);
  // A .git that is a file, as in a linked worktree, must give no stamp.
  testing::write_file(iso.path("linked/.git"), "gitdir: /elsewhere\n");
  EXPECT_FALSE(repository_stamp(iso.path("linked")));
}

}  // namespace
}  // namespace qmr::app
