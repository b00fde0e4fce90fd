/*
 * Tests the AGENTS.md line reader on real files, and the trunk lookup with a scripted runner
 * answering in place of git. Each test has its own temporary folder, removed afterwards. The
 * scripted runner also records its calls, so the tests can check which questions were asked and
 * not just the answer.
 */
#include "core/agents_md.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

class AgentsMd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qmr-agents-XXXXXX";
    // mkdtemp replaces the six X's in the string's own buffer, so the pattern holds the real
    // folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(std::string_view content) {
    // Opening the stream empties the file, so each write replaces the earlier content, and the
    // temporary stream is closed before the next statement reads it.
    std::ofstream(dir_ + "/AGENTS.md", std::ios::binary) << content;
  }
  std::string dir_;
};

TEST_F(AgentsMd, FirstLineBeginningWithTheKeyIsAnsweredWhole) {
  // The second line fails on its leading blanks and the third on its capital letter. The last
  // would match too, but comes after the first match.
  write("# Project\n  trunk: indented\nTrunk: capital\ntrunk: main # the trunk\r\ntrunk: second\n");
  EXPECT_EQ(read_agents_md(dir_, "trunk:"), "trunk: main # the trunk");
  EXPECT_EQ(read_agents_md(dir_, "provider:"), std::nullopt);
  // The last line has no line feed; its carriage return still goes.
  write("a\nprovider: git\r");
  EXPECT_EQ(read_agents_md(dir_, "provider:"), "provider: git");
  // Ill-formed UTF-8 is replaced, not a reason to give up.
  write("max-open-prs: 3\xFF\n");
  // The single byte FF becomes U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(read_agents_md(dir_, "max-open-prs:"), "max-open-prs: 3\xEF\xBF\xBD");
}

TEST_F(AgentsMd, MissingOrUnreadableFileIsNoLine) {
  EXPECT_EQ(read_agents_md(dir_, "trunk:"), std::nullopt);
  // A folder and then a FIFO take the file's place. Opening a FIFO for reading would normally wait
  // until somebody writes to it.
  std::filesystem::create_directory(dir_ + "/AGENTS.md");
  EXPECT_EQ(read_agents_md(dir_, "trunk:"), std::nullopt);
  std::filesystem::remove(dir_ + "/AGENTS.md");
  ASSERT_EQ(mkfifo((dir_ + "/AGENTS.md").c_str(), 0600), 0);
  EXPECT_EQ(read_agents_md(dir_, "trunk:"), std::nullopt);  // and does not block
}

// Answers the two symbolic-ref questions of trunk_name from fixed texts; none for a
// question git would fail.
ScriptedRunner git_answers(std::optional<std::string> origin_head, std::optional<std::string> head) {
  return ScriptedRunner([=](const RunCall& call) -> Result<RawOutput, RunError> {
    // The ref is the last argument of the git call, and it alone tells the two questions apart.
    const std::string& ref = call.args.back();
    const auto& answer = ref == "HEAD" ? head : origin_head;
    if (!answer) return RawOutput{"", "fatal: ref " + ref + " is not a symbolic ref\n", 128};
    return RawOutput{*answer + "\n", "", 0};
  });
}

TEST_F(AgentsMd, TrunkNameOrder) {
  struct Case {
    std::string agents_md;
    std::optional<std::string> origin_head, head, want;
  } cases[] = {
      {"trunk: release # where work lands\n", "origin/main", "feature", "release"},
      {"trunk:   # only a comment\n", "origin/main", "feature", "main"},
      {" trunk: hidden\n", std::nullopt, "feature", "feature"},
      {"", "upstream/main", "feature", "feature"},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"", "  \n", std::nullopt, std::nullopt},
  };
  // The cases follow the order of the sources. In the last one origin's answer is only white
  // space, which counts as no answer, and the question about HEAD then fails as well.
  for (const Case& c : cases) {
    write(c.agents_md);
    ScriptedRunner runner = git_answers(c.origin_head, c.head);
    EXPECT_EQ(trunk_name(sys::RunnerGit(runner, dir_)), c.want) << c.agents_md;
  }
  // The AGENTS.md answer runs no git at all.
  write("trunk: main\n");
  ScriptedRunner runner = git_answers("origin/x", "y");
  EXPECT_EQ(trunk_name(sys::RunnerGit(runner, dir_)), "main");
  // An empty call list proves that the file's answer came first, since the runner would have
  // answered "x".
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(AgentsMd, TrunkNameAsksGitInTheFolder) {
  ScriptedRunner runner = git_answers("origin/main", "main");
  // This folder does not exist, so there is no AGENTS.md and git is asked. Its ill-formed byte
  // reaches the recorded arguments as U+FFFD.
  EXPECT_EQ(trunk_name(sys::RunnerGit(runner, dir_ + "/\xFF")), "main");
  auto calls = runner.calls();
  // One call only: origin's answer ends the search before HEAD is asked.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "git");
  EXPECT_EQ(calls[0].args, (Args{"-C", dir_ + "/\xEF\xBF\xBD", "symbolic-ref", "--short",
                                 "refs/remotes/origin/HEAD"}));
  EXPECT_EQ(calls[0].cwd, std::nullopt);
  // A git program that cannot be found is treated like a question without an answer.
  ScriptedRunner missing([](const RunCall&) -> Result<RawOutput, RunError> {
    return err(RunError{RunError::Kind::NotFound, "git", ""});
  });
  EXPECT_EQ(trunk_name(sys::RunnerGit(missing, dir_)), std::nullopt);
}

}  // namespace
}  // namespace qmr
