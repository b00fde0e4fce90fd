/*
 * Checks the isolated folder that other tests run their child programs in. It looks at what a
 * child sees of the environment, input and output, at whether fakes are found and git can commit,
 * and at what is left once the object is gone. The tests start real programs, sh, git and tmux
 * among them, and judge by their output and exit codes. The cleanup test depends on scope, because
 * the folder and the tmux server end with the object.
 */
#include "tests/support/isolated.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qmr::testing {
namespace {

using ::testing::StartsWith;

TEST(Isolated, PointsEveryFolderInsideAndDropsSessionVariables) {
  // Variables of the test process that must not reach a child.
  setenv("TMUX", "/tmp/tmux-1/default,1,0", 1);
  setenv("QMR_ACTOR", "someone", 1);
  setenv("GIT_AUTHOR_NAME", "Real Person", 1);
  Isolated iso;
  auto r = iso.run({"sh", "-c",
                    "printf '%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_STATE_HOME\" "
                    "\"$XDG_CACHE_HOME\" \"$XDG_DATA_HOME\" \"$QMR_PROJECTS_DIR\" "
                    "\"$QMR_STATE_DIR\" \"$QMR_TOOLS_FILE\" \"$TMPDIR\" \"$TMUX_TMPDIR\";"
                    "echo \"${TMUX-unset} ${QMR_ACTOR-unset} ${GIT_AUTHOR_NAME-unset}\";"
                    "echo \"$GIT_CONFIG_NOSYSTEM\"; cat; echo to-err >&2; echo more >&2"},
                   std::nullopt, std::string("fed\n"));
  // Undone before the first ASSERT, which would leave the function and let the variables reach
  // later tests in this process.
  unsetenv("TMUX");
  unsetenv("QMR_ACTOR");
  unsetenv("GIT_AUTHOR_NAME");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // Ten turns for the ten variables printed first. The slash after the root keeps a sibling folder
  // with a longer name from passing.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_THAT(line, StartsWith(iso.root() + "/")) << i;
  }
  std::string rest((std::istreambuf_iterator<char>(lines)), {});
  // "fed" comes from cat, which ends because its input is closed after the text.
  EXPECT_EQ(rest, "unset unset unset\n1\nfed\n");
  EXPECT_EQ(r.err, "to-err\nmore\n");
}

TEST(Isolated, FakesComeFirstAndGitCanCommit) {
  Isolated iso;
  write_file(iso.fake_bin() + "/gh", "#!/bin/sh\necho \"fake gh $*\"\nexit 7\n", 0755);
  auto gh = iso.run({"gh", "auth", "status"});
  EXPECT_EQ(gh.out, "fake gh auth status\n");
  EXPECT_EQ(gh.code, 7);

  std::string repo = iso.path("repo");
  ASSERT_EQ(iso.run({"git", "init", "-q", repo}).code, 0);
  auto commit = iso.run({"git", "-C", repo, "commit", "-q", "--allow-empty", "-m", "first"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  auto log = iso.run({"git", "-C", repo, "log", "--format=%an <%ae> %D"});
  EXPECT_EQ(log.out, "Test User <test@example.invalid> HEAD -> main\n");
}

TEST(Isolated, EndsItsTmuxServerAndRemovesItsFolder) {
  std::string root;
  int server = 0;
  {
    Isolated iso;
    root = iso.root();
    auto started = iso.run({"tmux", "new-session", "-d", "-s", "t", "sleep 100"});
    ASSERT_EQ(started.code, 0) << started.err;
    auto pid = iso.run({"tmux", "display-message", "-p", "-t", "t", "#{pid}"});
    server = std::atoi(pid.out.c_str());
    // atoi gives 0 for text that is no number, and kill() with 0 would signal the test's own
    // process group.
    ASSERT_GT(server, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  // The server may still be exiting; a zombie does not count.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The line reads like "123 (tmux: server) S ...". The name may hold spaces or brackets, so the
    // last ")" marks its end and the state stands two characters on.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  };
  // Waits up to about a second, 100 turns of 10 ms.
  for (int i = 0; i < 100 && alive(); ++i) usleep(10000);
  EXPECT_FALSE(alive());
  if (alive()) kill(server, SIGKILL);
}

}  // namespace
}  // namespace qmr::testing
