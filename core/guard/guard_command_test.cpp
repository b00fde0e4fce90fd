#include "core/guard/guard_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/coded.h"
#include "core/context.h"
#include "core/guard/guard_paths.h"
#include "core/guard/guard_secrets.h"
#include "core/guard/guard_shell.h"
#include "tests/support/isolated.h"

namespace qmr::guard {
namespace {

constexpr std::string_view kStamp = "2026-09-22T08:00:00Z";

std::string deny_reading(std::string_view detail) { return hook_denial(reading_failure(detail)); }

std::string request(std::string_view tool, std::string_view cwd, std::string_view tool_input) {
  return "{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"" + std::string(tool) +
         "\",\"cwd\":\"" + std::string(cwd) + "\",\"tool_input\":" + std::string(tool_input) + "}";
}

// The guard's variables are paths and a switch: taken as the process has them, empty as unset.
TEST(GuardEnvironment, TakesPathsAsTheProcessHasThem) {
  const std::string latin1_home = "/home/j\xf6rg";  // not UTF-8
  GuardEnvironment env = read_guard_environment(Environment(
      {{"HOME", latin1_home}, {"CLAUDE_PROJECT_DIR", ""}, {"QMR_GUARD_PROBE", "\xff"}}));
  EXPECT_EQ(env.home, latin1_home);
  EXPECT_EQ(env.project_dir, std::nullopt);
  EXPECT_TRUE(env.probe);
  EXPECT_FALSE(read_guard_environment(Environment()).probe);
}

class Hook : public ::testing::Test {
 protected:
  void SetUp() override {
    wt = iso.root() + "/wt";
    testing::make_dirs(wt + "/.agents");
    testing::make_dirs(wt + "/src");
    testing::write_file(wt + "/.git", "gitdir: nowhere\n");
    testing::write_file(wt + "/.agents/ROLE", "developer\n");
    env.home = iso.home();
  }

  std::string judge(std::string_view input, std::vector<std::string> args = {}) {
    return judge_hook(ctx, args, input, env, kStamp);
  }
  std::string refused() {
    return std::filesystem::exists(wt + "/.agents/refused") ? testing::read_file(wt + "/.agents/refused")
                                                            : "(none)";
  }

  testing::Isolated iso;
  std::string wt;
  GuardEnvironment env;
  const Environment no_env;
  const Context ctx{system_runner(), no_env};
};

TEST_F(Hook, DenyLineIsExact) {
  EXPECT_EQ(hook_denial("a \"b\"\nc"),
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":"
            "\"deny\",\"permissionDecisionReason\":\"a \\\"b\\\"\\nc\"}}\n");
  EXPECT_EQ(reading_failure("no cwd"),
            "qmr guard could not read the request (no cwd), so it refuses rather than guess; "
            "this is a fault in qmr or Claude Code — ask a person (note + waiting-for-person)");
}

TEST_F(Hook, RequestChecksInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not JSON: EOF while parsing a value at line 1 column 0"},
      {"\xff{}", "not JSON: EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1", "not JSON: EOF while parsing an object at line 1 column 6"},
      {"[1]", "not a JSON object"},
      {"{\"tool_name\":\"Bash\",\"cwd\":\"/\"}", "no hook_event_name"},
      {"{\"hook_event_name\":7}", "no hook_event_name"},
      {"{\"hook_event_name\":\"Stop\",\"tool_name\":3}", "the event 'Stop'"},
      {"{\"hook_event_name\":\"PreToolUse\",\"cwd\":\"\"}", "no tool_name"},
      {"{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"cwd\":\"\"}", "no cwd"},
      {"{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"cwd\":[]}", "no cwd"},
  };
  for (const auto& [input, detail] : cases) EXPECT_EQ(judge(input), deny_reading(detail)) << input;
  EXPECT_EQ(judge(request("Bash", wt, "{}"), {"--nope", "x"}),
            deny_reading("qmr guard was given an argument it does not know"));
  EXPECT_EQ(refused(), "(none)");
}

// A member given twice could be read one way here and the other way by the agent tool.
TEST_F(Hook, AMemberGivenTwiceIsUnreadable) {
  const std::string ls = "{\"command\":\"ls\"}";
  const std::string cases[] = {
      "{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Read\",\"cwd\":\"" + wt +
          "\",\"tool_name\":\"Bash\",\"tool_input\":" + ls + "}",
      request("Bash", wt, ls).insert(1, "\"tool_input\":{\"command\":\"tmux ls\"},"),
      request("Bash", wt, "{\"command\":\"ls\",\"description\":\"x\",\"command\":\"tmux ls\"}"),
  };
  const std::string keys[] = {"tool_name", "tool_input", "command"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& input = cases[i];
    const std::size_t end = input.rfind("\"" + keys[i] + "\"") + keys[i].size() + 2;
    EXPECT_EQ(judge(input), deny_reading("duplicate field `" + keys[i] + "` at line 1 column " +
                                         std::to_string(end)))
        << input;
  }
  EXPECT_EQ(judge(request("Bash", wt, ls)), "");
}

TEST_F(Hook, AnswersAndLogsInAWorktree) {
  const std::string no_command = deny_reading("a Bash call without a command");
  EXPECT_EQ(judge(request("Bash", wt + "/src", "{}")), no_command);
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":5}")), no_command);
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"ls -l\"}")), "");
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"\"}")), "");
  EXPECT_EQ(judge(request("Glob", wt, "{\"pattern\":\"/etc/*\"}")), "");
  EXPECT_EQ(judge(request("Read", wt, "7")), deny_reading("a file tool without a path"));
  EXPECT_EQ(judge(request("NotebookEdit", wt, "{\"notebook_path\":\"/etc/x.ipynb\"}")),
            hook_denial(outside_worktree_refusal("/etc/x.ipynb", normalize_path(wt))));
  EXPECT_EQ(judge(request("Write", wt, "{\"file_path\":\"src/a\",\"notebook_path\":\"/etc/x\"}")),
            "");
  EXPECT_EQ(judge(request("Read", "/", "{\"file_path\":\"/etc/passwd\"}")), "");
  // CLAUDE_PROJECT_DIR names the worktree; relative paths still join to cwd.
  env.project_dir = wt;
  EXPECT_EQ(judge(request("Read", "/etc", "{\"file_path\":\"passwd\"}")),
            hook_denial(outside_worktree_refusal("passwd", normalize_path(wt))));
  EXPECT_EQ(judge("{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Read\",\"cwd\":\"/\","
                  "\"transcript_path\":\"/etc/t.jsonl\",\"tool_input\":{\"file_path\":\"/etc/t.jsonl\"}}"),
            "");

  auto line = [](std::string_view tool, const std::string& reason) {
    return std::string(kStamp) + " " + std::string(tool) + " " + quote_value(reason, 600) + "\n";
  };
  const std::string without_command =
      "2026-09-22T08:00:00Z Bash 'qmr guard could not read the request (a Bash call without "
      "a command), so it refuses rather than guess; this is a fault in qmr or Claude Code — "
      "ask a person (note + waiting-for-person)'\n";
  EXPECT_EQ(refused(),
            without_command + without_command +
                line("Read", reading_failure("a file tool without a path")) +
                line("NotebookEdit", outside_worktree_refusal("/etc/x.ipynb", normalize_path(wt))) +
                line("Read", outside_worktree_refusal("passwd", normalize_path(wt))));
}

// The home folder is the one the guard was handed, not whatever the process has now.
TEST_F(Hook, HomeFolderRulesUseTheGivenHome) {
  const std::string input = request("Bash", wt, "{\"command\":\"cat /srv/people/ann/.netrc\"}");
  const std::string denied = hook_denial(credential_place_refusal(
      std::vector<std::string>{"cat", "/srv/people/ann/.netrc"}, "/srv/people/ann/.netrc"));
  env.home = "/srv/people/ann";
  EXPECT_EQ(judge(input), denied);
  env.home = "/srv/people/bob";
  EXPECT_EQ(judge(input), "");
}

TEST_F(Hook, RolelessWorktreeAndProbeModeLogNothing) {
  env.probe = true;
  EXPECT_EQ(judge(request("Read", wt, "{}")), deny_reading("a file tool without a path"));
  EXPECT_EQ(refused(), "(none)");
  env.probe = false;
  testing::write_file(wt + "/.agents/ROLE", "\n");
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"ls\"}")), hook_denial(no_role_refusal(wt)));
  EXPECT_EQ(refused(), "(none)");
  std::filesystem::remove_all(wt + "/.agents");
  EXPECT_EQ(judge(request("Bash", wt, "{}")), "");
}

TEST_F(Hook, RefusedLogKeepsTheLast500Lines) {
  std::string old;
  for (int i = 1; i <= 500; ++i) old += "line " + std::to_string(i) + "\n";
  testing::write_file(wt + "/.agents/refused", old);
  EXPECT_NE(judge(request("Read", wt, "{}")), "");
  std::string now = refused();
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 500);
  EXPECT_TRUE(now.starts_with("line 2\n"));
  EXPECT_TRUE(now.ends_with("'\n"));
  EXPECT_NE(now.find("line 500\n2026-09-22T08:00:00Z Read '"), std::string::npos);
}

// A request of many megabytes is read past, not held whole: a Write is judged by its path
// wherever the path stands, a Bash command past the limit is refused before it is parsed,
// and a broken or ambiguous request is as unreadable as a small one.
TEST_F(Hook, LargeRequestsAreReadPast) {
  const std::string big(6 << 20, 'x');
  const std::string content = "\"content\":\"" + big + "\\n\\u00e9\\ud83d\\ude00\u00e9\"";
  EXPECT_EQ(judge(request("Write", wt, "{" + content + ",\"file_path\":\"src/a.txt\"}")), "");
  EXPECT_EQ(judge(request("Edit", wt, "{\"file_path\":\"/etc/x\",\"old_string\":[1,{\"a\":null}]," +
                                          content + "}")),
            hook_denial(outside_worktree_refusal("/etc/x", normalize_path(wt))));
  const std::string command = "echo " + big;
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"" + command + "\"}")),
            hook_denial(could_not_read_refusal(command, "too much to follow")));
  const std::string twice =
      request("Bash", wt, "{\"command\":\"ls\"," + content + ",\"command\":\"tmux ls\"}");
  EXPECT_EQ(judge(twice), deny_reading("duplicate field `command` at line 1 column " +
                                       std::to_string(twice.rfind("\"command\"") + 9)));
  const std::string unclosed = request("Write", wt, "{\"content\":\"" + big + "}");
  EXPECT_EQ(judge(unclosed), deny_reading("not JSON: EOF while parsing a string at line 1 column " +
                                          std::to_string(unclosed.size())));
  EXPECT_EQ(judge(request("Write", wt, "{\"content\":\"" + big + "\xff\",\"file_path\":\"a\"}")),
            deny_reading("not JSON: EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(judge("[\"" + big + "\"]"), deny_reading("not a JSON object"));
}

// A link in the worktree that leads to the home folder is the home folder.
TEST_F(Hook, ALinkToTheHomeFolderIsTheHomeFolder) {
  std::filesystem::create_directory_symlink(*env.home, wt + "/h");
  const std::string denied = hook_denial(credential_place_refusal(
      std::vector<std::string>{"cat", "h/.netrc"}, "h/.netrc"));
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"cat h/.netrc\"}")), denied);
  EXPECT_EQ(judge(request("Bash", wt + "/src", "{\"command\":\"cat ../h/.netrc\"}")),
            hook_denial(credential_place_refusal(std::vector<std::string>{"cat", "../h/.netrc"},
                                                 "../h/.netrc")));
  EXPECT_EQ(judge(request("Bash", wt, "{\"command\":\"cat src/.netrc\"}")), "");
}

// A last line without its line feed is still a line: the entry after it starts anew.
TEST_F(Hook, RefusedLogEntryStartsOnALineOfItsOwn) {
  for (const std::string old : {"old one\nold two", "old one\nold two\n"}) {
    testing::write_file(wt + "/.agents/refused", old);
    log_refusal(wt, kStamp, "Bash", "new");
    EXPECT_EQ(refused(), "old one\nold two\n" + std::string(kStamp) + " Bash 'new'\n");
  }
}

TEST_F(Hook, ConcurrentRefusalsLoseNoLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) log_refusal(wt, kStamp, "Bash", std::to_string(t * 100 + i));
    });
  }
  for (auto& th : threads) th.join();
  std::string all = refused();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 64);
  for (int t = 0; t < 8; ++t) {
    EXPECT_NE(all.find("Bash '" + std::to_string(t * 100 + 7) + "'\n"), std::string::npos);
  }
}

// Whoever holds the lock, a refusal neither waits long nor loses its line: the line is
// kept beside the log and taken in, in order, by the next refusal that gets the lock.
TEST_F(Hook, AHeldLockDelaysTheLineButLosesNothing) {
  const std::string lock_path = wt + "/.agents/refused.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  log_refusal(wt, kStamp, "Bash", "first");
  EXPECT_EQ(refused(), "(none)");
  ::close(fd);
  log_refusal(wt, kStamp, "Bash", "second");
  EXPECT_EQ(refused(), std::string(kStamp) + " Bash 'first'\n" + std::string(kStamp) +
                           " Bash 'second'\n");
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(wt + "/.agents")) {
    left += entry.path().filename().string().starts_with("refused.pending");
  }
  EXPECT_EQ(left, 0u);
}

TEST_F(Hook, PromptedRecordsOneLine) {
  const std::string prompt = "{\"cwd\":\"" + wt + "\",\"message\":\"Claude needs\\nyour permission\"}";
  EXPECT_EQ(judge(prompt, {"--prompted", "extra"}), "");
  EXPECT_EQ(judge("{\"cwd\":\"" + wt + "\",\"message\":1}", {"--prompted"}), "");
  EXPECT_EQ(judge("{\"cwd\":\"/\"}", {"--prompted"}), "");
  EXPECT_EQ(judge("nonsense", {"--prompted"}), "");
  EXPECT_EQ(testing::read_file(wt + "/.agents/prompted"),
            "2026-09-22T08:00:00Z 'Claude needs\\nyour permission'\n"
            "2026-09-22T08:00:00Z '(no message)'\n");
  EXPECT_EQ(refused(), "(none)");
}

}  // namespace
}  // namespace qmr::guard
