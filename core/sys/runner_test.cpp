/*
 * Runs real shell scripts and small programs through the shared system runner and checks what
 * comes back: streams, exit codes, signals, environment, time limits, streamed records,
 * conversations, process replacement and detached starts. Small helpers turn a run into plain text
 * or apply a limit, others read process state from /proc, and one forks a child for calls that
 * would replace the test itself. Scripts report what cannot be seen from outside, such as a
 * process number, through their output, a file or a FIFO, and the test then checks that process
 * directly. Tests that change variables do so through scoped objects, which must outlive the runs
 * that depend on them.
 */
#include "core/sys/runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Isolated;
using testing::ScopedEnv;
using testing::write_file;

const Runner& R() { return system_runner(); }

// A failed run is recorded as a test failure and gives an empty Output, so the caller goes on with
// its checks instead of reading the value of an error. The fatal ASSERT macros cannot be used
// here, since they need a function that returns nothing.
Output must(Result<Output, RunError> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Output{};
}

// Only the text is returned. The exit code is not checked, so a script that fails part way shows
// only through what it did or did not print.
std::string sh_output(const std::string& script) {
  return must(R().output("sh", {"-c", script}, std::nullopt)).stdout_text;
}

// A run whose streams are kept apart, with the caller's environment and an optional limit.
Result<RawOutput, RunError> limited(const std::string& program, const Args& args, const Cwd& cwd,
                                    const EnvChanges& env,
                                    std::optional<std::chrono::nanoseconds> limit) {
  // The braces fill Command by position: program, args, cwd, env. A field put between those four
  // in the struct would shift these values.
  Command cmd{program, args, cwd, env};
  cmd.limit = limit;
  cmd.keep = Keep::Bytes;
  return R().run(cmd);
}

// Gives letters whose order reveals lost or swapped data. The step of 7 starts the text with a, h,
// o, v, c, and one more letter is added for every 4096 bytes, so neighbouring blocks differ: index
// 0 gives 'a', while index 4096 gives 28673 % 26 = 21, which is 'v'. A text of one repeated letter
// would hide a swap.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Each stream carries far more than a pipe holds, so the script stands still whenever the stream
// it is writing is not being read. Standard error is written both before and after standard
// output, 3000000 and then 1000000 bytes, so reading the streams one after the other cannot finish
// in either order.
TEST(Runner, DrainsMegabytesOnBothStreamsAtOnce) {
  // Standard error fills first: a runner that read standard output to its end first
  // would wait forever.
  auto r = R().output_whole("sh",
                            {"-c",
                             "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                             "head -c 3000000 /dev/zero | tr '\\0' o;"
                             "head -c 1000000 /dev/zero | tr '\\0' e >&2"},
                            std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->stdout_bytes, std::string(3000000, 'o'));
  EXPECT_EQ(r->stderr_text, std::string(4000000, 'e'));
  EXPECT_EQ(r->code, 0);
}

TEST(Runner, LargeOutputComesBackWholeAndInOrderOnBothStreams) {
  // Output past a megabyte is gathered in pieces and joined: here several pieces and a
  // part of one, on both streams at once.
  std::string numbers;
  for (int i = 1; i <= 400000; ++i) numbers += std::to_string(i) + "\n";
  // The numbers take 2688895 bytes against 2097152 for two megabytes, so the output is sure to
  // cross the one megabyte mark more than once. A smaller count would quietly stop testing the
  // joining of pieces.
  ASSERT_GT(numbers.size(), 2u << 20);
  auto r = R().output_whole("sh", {"-c", "seq 1 400000 | tee /dev/stderr"}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Compared whole without printing megabytes when they differ.
  EXPECT_EQ(r->stdout_bytes.size(), numbers.size());
  // A bare comparison inside EXPECT_TRUE prints only true or false on failure, and the size check
  // before it tells whether bytes were lost or merely changed.
  EXPECT_TRUE(r->stdout_bytes == numbers);
  EXPECT_EQ(r->stderr_text.size(), numbers.size());
  EXPECT_TRUE(r->stderr_text == numbers);
  EXPECT_EQ(r->code, 0);
}

TEST(Runner, FeedsInputWhileTheChildWrites) {
  // The odd 17 bytes keep the length from being a multiple of a usual buffer size, so a last
  // partial write and read have to be handled. As cat writes while it reads, a runner that wrote
  // all the input before reading would block with both pipes full.
  std::string input = pattern_bytes(5 * 1024 * 1024 + 17);
  auto out = must(R().output_with_input("cat", {}, std::nullopt, input));
  EXPECT_EQ(out.stdout_text, input);

  auto bytes = R().output_bytes("sh", {"-c", "cat; cat >&2"}, std::nullopt,
                                std::string_view("line one\nline two\n"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->stdout_bytes, "line one\nline two\n");
  EXPECT_EQ(bytes->stderr_line, "");  // the input was consumed by the first cat

  // Empty input is a closed pipe; absent input is the null device.
  EXPECT_EQ(must(R().output_with_input("wc", {"-c"}, std::nullopt, "")).stdout_text, "0\n");
  // The `test -c` comes first so that the link is printed only when standard input is a character
  // device; a pipe would give empty text and fail the comparison.
  EXPECT_EQ(sh_output("test -c /dev/stdin && readlink /proc/self/fd/0"), "/dev/null\n");
}

TEST(Runner, ConcurrentRunsKeepTheirPipesApart) {
  // A pipe end leaked into another run's child would keep its cat from ever seeing the
  // end of its input.
  std::vector<std::thread> threads;
  // The vector gets its full size before the first thread starts. Each thread then writes only its
  // own element and nothing moves in memory, so no lock is needed; growing it from the threads
  // would be a data race.
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([i, &got] {
      // The input string is a temporary that lives until the end of this full expression, so the
      // view passed to the run stays valid until the run has returned. The index is captured by
      // value because the loop changes it while the threads run.
      auto r = R().output_with_input("cat", {}, std::nullopt, std::string(300000, char('a' + i)));
      got[i] = r.ok() ? r->stdout_text : r.error().text();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], std::string(300000, char('a' + i)));
}

TEST(Runner, MissingProgramIsNotFoundWithTheGivenText) {
  // The three spellings take different routes: a bare name is searched on PATH, while an absolute
  // path and a relative one with a slash are used as they stand. All must end in the same kind of
  // error, with the program text unchanged.
  for (std::string program : {"qmr-no-such-program", "/no/such/folder/tool", "./nope"}) {
    auto r = R().output(program, {}, std::nullopt);
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error().kind, RunError::Kind::NotFound);
    EXPECT_EQ(r.error().program, program);
    EXPECT_EQ(r.error().text(), program + ": command not found");
  }

  Isolated iso;
  // A program that is there, in a folder that is not: the folder is what failed.
  auto nowhere = R().output("true", {}, iso.path("gone"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().kind, RunError::Kind::Io);
  EXPECT_EQ(nowhere.error().text(), iso.path("gone") + ": No such file or directory");

  // Mode 0644 has no execute bit. The file is found but may not be run, which has to come back as
  // Io and not as a missing command.
  write_file(iso.path("plain"), "#!/bin/sh\n", 0644);
  auto denied = R().output(iso.path("plain"), {}, std::nullopt);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().kind, RunError::Kind::Io);
  EXPECT_EQ(denied.error().text(), "Permission denied");
}

TEST(Runner, BareNamesAreSearchedOnTheChildsPath) {
  Isolated iso;
  write_file(iso.fake_bin() + "/qmr-fake-tool", "#!/bin/sh\necho fake \"$@\"\n", 0755);
  auto r = R().output_with_env("qmr-fake-tool", {"a b"}, std::nullopt, iso.env());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->stdout_text, "fake a b\n");
  EXPECT_EQ(r->code, 0);
  // The working directory is applied.
  auto pwd = R().output("pwd", {}, iso.root());
  ASSERT_TRUE(pwd.ok());
  EXPECT_EQ(pwd->stdout_text, iso.root() + "\n");
}

TEST(Runner, IdentityFromTheCallerReachesGitOnly) {
  Isolated iso;
  // The three names pin the match to the exact file name: `gitk` catches a match by prefix and
  // `Git` one that ignores case. Each script prints its environment, so the output is exactly what
  // the child was given.
  for (const char* name : {"git", "gitk", "Git"})
    write_file(iso.fake_bin() + "/" + name, "#!/bin/sh\nenv\n", 0755);
  // The git variables are unset first, so that any found in the child's output were put there by
  // the runner and not inherited from whoever started the tests.
  ScopedEnv vars({{"QMR_AUTHOR_NAME", " Ann Lee "},
                  {"QMR_AUTHOR_EMAIL", std::nullopt},
                  {"GIT_AUTHOR_NAME", std::nullopt},
                  {"GIT_AUTHOR_EMAIL", std::nullopt},
                  {"GIT_COMMITTER_NAME", std::nullopt},
                  {"GIT_COMMITTER_EMAIL", std::nullopt}});

  std::string git = must(R().output(iso.fake_bin() + "/git", {}, std::nullopt)).stdout_text;
  // The line feed in front of the name ties the match to the start of a line. The spaces around
  // the value must survive: white space decides only whether a value counts as blank, and the
  // value itself is not trimmed.
  EXPECT_THAT(git, HasSubstr("\nGIT_AUTHOR_NAME= Ann Lee \n"));
  EXPECT_THAT(git, HasSubstr("\nGIT_COMMITTER_NAME= Ann Lee \n"));
  EXPECT_THAT(git, Not(HasSubstr("_EMAIL=")));

  // Bare "git" found on PATH is the same program.
  auto bare = R().output_with_env("git", {}, std::nullopt,
                                  {{"PATH", iso.fake_bin() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(bare.ok());
  EXPECT_THAT(bare->stdout_text, HasSubstr("\nGIT_AUTHOR_NAME= Ann Lee \n"));

  for (const char* other : {"gitk", "Git"}) {
    std::string out =
        must(R().output(iso.fake_bin() + "/" + other, {}, std::nullopt)).stdout_text;
    EXPECT_THAT(out, Not(HasSubstr("GIT_AUTHOR_NAME"))) << other;
  }
}

TEST(Runner, IdentityPairsFromTheAuthorVariables) {
  // A blank value, Unicode white space included, gives no pairs, and any other value is passed on
  // untouched. The comparison covers order as well: the author's name and email come before the
  // committer's, with an absent one left out.
  struct Case {
    std::optional<std::string> name, email;
    EnvChanges want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"   ", std::nullopt, {}},
      {"\t\xC2\xA0\xE3\x80\x80", "", {}},  // Unicode white space only
      {" Ann ", std::nullopt, {{"GIT_AUTHOR_NAME", " Ann "}, {"GIT_COMMITTER_NAME", " Ann "}}},
      {std::nullopt, "a@b", {{"GIT_AUTHOR_EMAIL", "a@b"}, {"GIT_COMMITTER_EMAIL", "a@b"}}},
      {"Ann",
       "a@b",
       {{"GIT_AUTHOR_NAME", "Ann"},
        {"GIT_AUTHOR_EMAIL", "a@b"},
        {"GIT_COMMITTER_NAME", "Ann"},
        {"GIT_COMMITTER_EMAIL", "a@b"}}},
  };
  for (const auto& c : cases) {
    // The reader is a function, so the cases can be tried without touching this process's
    // environment. Any name other than the two author variables answers as unset.
    auto got = identity_env([&](const std::string& var) -> std::optional<std::string> {
      return var == "QMR_AUTHOR_NAME" ? c.name : var == "QMR_AUTHOR_EMAIL" ? c.email : std::nullopt;
    });
    EXPECT_EQ(got, c.want) << c.name.value_or("(unset)");
  }
}

TEST(Runner, TmuxLosesTheIdentityVariablesUnlessTheCallerGivesThem) {
  Isolated iso;
  write_file(iso.fake_bin() + "/tmux", "#!/bin/sh\nenv\n", 0755);
  // One variable of each family is set, git's own and qmr's, because both kinds have to be removed
  // before tmux starts.
  ScopedEnv vars({{"GIT_AUTHOR_NAME", "Inherited"}, {"QMR_AUTHOR_EMAIL", "i@x"}});
  std::string tmux = iso.fake_bin() + "/tmux";

  std::string plain = must(R().output(tmux, {}, std::nullopt)).stdout_text;
  EXPECT_THAT(plain, Not(HasSubstr("GIT_AUTHOR_NAME")));
  EXPECT_THAT(plain, Not(HasSubstr("QMR_AUTHOR_EMAIL")));

  // The removal for tmux is applied before the caller's changes, so a value given by the caller is
  // set afterwards and survives. With the order reversed the caller's name would be lost too.
  std::string own =
      must(R().output_with_env(tmux, {}, std::nullopt, {{"GIT_AUTHOR_NAME", "Mine"}}))
          .stdout_text;
  EXPECT_THAT(own, HasSubstr("\nGIT_AUTHOR_NAME=Mine\n"));
}

TEST(Runner, EnvironmentChangesApplyInOrder) {
  ScopedEnv vars({{"QMR_T_A", "inherited"}, {"QMR_T_B", std::nullopt}});
  // The form `${X-unset}`, without a colon, prints `unset` only for a missing variable and nothing
  // for an empty one. A is removed, B is set to empty, and C is set to 1 and then 2, which gives
  // `unset||2`.
  auto r = R().output_with_env(
      "sh", {"-c", "printf '%s|%s|%s' \"${QMR_T_A-unset}\" \"${QMR_T_B-unset}\" \"${QMR_T_C-unset}\""},
      std::nullopt, {{"QMR_T_A", kUnsetEnv}, {"QMR_T_B", ""}, {"QMR_T_C", "1"}, {"QMR_T_C", "2"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text, "unset||2");
}

// What a child will see, told without starting it: the last change to a variable wins,
// else the runner's environment holds.
TEST(Runner, AVariableAsTheChildWillSeeIt) {
  ScopedEnv vars({{"QMR_T_A", "inherited"}, {"QMR_T_B", std::nullopt}, {"QMR_T_D", "kept"}});
  const EnvChanges changes{{"QMR_T_A", kUnsetEnv}, {"QMR_T_B", ""}, {"QMR_T_C", "1"}, {"QMR_T_C", "2"}};
  // Removed and empty must stay distinct here too: A answers with no value at all, while B answers
  // with an empty string. A caller that treated them alike would predict the wrong environment for
  // the child.
  EXPECT_EQ(child_env_after(R(), changes, "QMR_T_A"), std::nullopt);
  EXPECT_EQ(child_env_after(R(), changes, "QMR_T_B"), "");
  EXPECT_EQ(child_env_after(R(), changes, "QMR_T_C"), "2");
  EXPECT_EQ(child_env_after(R(), changes, "QMR_T_D"), "kept");
  // Without changes the answer falls through to this process's environment, where B is unset.
  EXPECT_EQ(child_env_after(R(), {}, "QMR_T_B"), std::nullopt);
}

TEST(Runner, StandardErrorFirstLineAndWhole) {
  struct Case {
    std::string printed, line;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", "one"},
      {"\nafter an empty line", ""},
      {"no line feed", "no line feed"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The text travels as an argument, with `sh` as $0 and the text as $1, so the shell never
    // parses its carriage returns and line feeds. The `%s` format likewise prints it without
    // reading it as a format.
    Args args{"-c", "printf '%s' \"$1\" >&2", "sh", c.printed};
    EXPECT_EQ(must(R().output("sh", args, std::nullopt)).stderr_line, c.line) << c.printed;
    auto status = R().run_status("sh", args, std::nullopt);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->stderr_text, c.printed);
  }
}

TEST(Runner, ExitCodes) {
  // A child ended by a signal is given 128 plus the signal number, as shells do: TERM is 15 and
  // gives 143, KILL is 9 and gives 137.
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}};
  for (const auto& [script, code] : cases) {
    auto r = R().run_status("sh", {"-c", script}, std::nullopt);
    ASSERT_TRUE(r.ok()) << script;
    EXPECT_EQ(r->code, code) << script;
  }
}

TEST(Runner, AnExitAndASignalWithTheSameCodeAreToldApart) {
  struct Case {
    Keep keep;
    std::optional<std::chrono::nanoseconds> limit;
  };
  // The signal has to be reported in the same way whichever way the output is kept, with and
  // without a limit, so the cases vary both.
  const Case cases[] = {{Keep::Status, std::nullopt}, {Keep::Bytes, std::chrono::seconds(30)},
                        {Keep::Merged, std::nullopt}, {Keep::Merged, std::chrono::seconds(30)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.keep));
    for (const auto& [script, signal] : {std::pair{"exit 137", 0}, std::pair{"kill -KILL $$", 9}}) {
      Command cmd{"sh", {"-c", script}};
      cmd.keep = c.keep;
      cmd.limit = c.limit;
      auto r = R().run(cmd);
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->code, 137) << script;
      EXPECT_EQ(r->signal, signal) << script;
    }
  }
}

TEST(Runner, IllFormedUtf8IsReplacedInTextAndKeptInBytes) {
  // The octal escapes are the bytes FF, E0 80 and C3. FF is never valid, E0 cannot be followed by
  // 80 so each of the two is replaced on its own, and C3 is cut off by the end of the output: four
  // replacement characters in all.
  const std::string script = "printf 'a\\377b\\340\\200c\\303'; printf 'x\\377y' >&2";
  auto text = must(R().output("sh", {"-c", script}, std::nullopt));
  EXPECT_EQ(text.stdout_text, "a\uFFFDb\uFFFD\uFFFDc\uFFFD");
  EXPECT_EQ(text.stderr_line, "x\uFFFDy");
  auto bytes = R().output_bytes("sh", {"-c", script}, std::nullopt, std::nullopt);
  ASSERT_TRUE(bytes.ok());
  // The literal is split after each hex escape because such an escape takes in every hex digit
  // that follows; written in one piece, `\xFF` and `b` would be read as a single, too large
  // number.
  EXPECT_EQ(bytes->stdout_bytes, "a\xFF" "b\xE0\x80" "c\xC3");
  EXPECT_EQ(bytes->stderr_line, "x\uFFFDy");
}

TEST(Runner, InputThatTheChildNeverReadsIsABrokenPipe) {
  // This process must survive the write to a closed pipe.
  auto r = R().output_with_input("true", {}, std::nullopt, std::string(4 * 1024 * 1024, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::Io);
  EXPECT_EQ(r.error().text(), "Broken pipe");
}

// Processes of the group that are still alive (zombies do not count).
std::vector<int> live_members(int pgid) {
  std::vector<int> live;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return live;
  while (dirent* e = readdir(proc)) {
    // Names in /proc that are not numbers, such as `self`, become 0 here and are skipped.
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process can end between the listing and the opening of its file. It is then simply not
    // alive, so an unreadable line is passed over and not treated as an error.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    // Parsing starts after the last closing bracket because a program's name may itself hold
    // spaces and brackets. From `42 (a) b) S 1 40` this reads state S, parent 1 and group 40.
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == pgid && state != 'Z')
      live.push_back(pid);
  }
  closedir(proc);
  return live;
}

// The signal is delivered at once, but dying takes a moment: waits up to a second for the
// group to be gone, and kills what is left so no test leaves processes behind.
void expect_group_gone(int pgid) {
  std::vector<int> live = live_members(pgid);
  for (int i = 0; i < 100 && !live.empty(); ++i) {
    usleep(10000);
    live = live_members(pgid);
  }
  EXPECT_TRUE(live.empty()) << live.size() << " processes of the group still alive";
  for (int pid : live) kill(pid, SIGKILL);
}

// Whether the process runs (a zombie does not).
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  // The state letter stands two places after the last bracket, past one space: in `42 (sh) Z 1` it
  // is Z, so the process does not count as running. A line too short to hold the letter counts as
  // not running either.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunWithTimeout, StopsTheWholeGroupAtTheLimit) {
  using namespace std::chrono;
  auto begin = steady_clock::now();
  // The shell leads its group, so the number it prints is also the group's. One sleep runs in the
  // background and one in front, which leaves processes that only a signal to the whole group will
  // reach.
  auto r = R().output_with_timeout("sh", {"-c", "echo $$; echo late >&2; sleep 100 & sleep 100"},
                                   std::nullopt, seconds(1));
  auto took = steady_clock::now() - begin;
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->code, 124);
  EXPECT_GE(took, seconds(1));
  // The upper bound shows that the run returns soon after the limit and does not wait for the
  // sleeps, which would take 100 seconds.
  EXPECT_LT(took, milliseconds(1500));
  ASSERT_THAT(r->output, ::testing::EndsWith("\nlate\n"));
  int pgid = std::atoi(r->output.c_str());
  ASSERT_GT(pgid, 1);
  expect_group_gone(pgid);
}

TEST(RunWithTimeout, QuickProgramsAndZeroLimit) {
  using namespace std::chrono;
  auto begin = steady_clock::now();
  auto r = R().output_with_timeout(
      "sh", {"-c", "echo out; echo err >&2; echo out2; printf 'e2' >&2; exit 5"}, std::nullopt,
      seconds(10));
  ASSERT_TRUE(r.ok());
  EXPECT_LT(steady_clock::now() - begin, milliseconds(500));
  EXPECT_EQ(r->output, "out\nerr\nout2\ne2");
  EXPECT_EQ(r->code, 5);

  begin = steady_clock::now();
  // A limit of zero means stopped at once, not unlimited: the run gives 124 without waiting for
  // the five seconds of sleep.
  auto zero = R().output_with_timeout("sleep", {"5"}, std::nullopt, nanoseconds(0));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->code, 124);
  EXPECT_LT(steady_clock::now() - begin, milliseconds(500));

  auto missing = R().output_with_timeout("qmr-no-such-program", {}, std::nullopt, seconds(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "qmr-no-such-program: command not found");
}

TEST(RunWithTimeout, OutputFileIsPrivateNewAndRemoved) {
  Isolated iso;
  std::string tmp = iso.path("tmp");
  ScopedEnv vars({{"TMPDIR", tmp}});
  // The child sees its own output file while it runs.
  const Args show = {"-c", "cd \"$TMPDIR\" && stat -c '%n %a' qmr-run-with-timeout-*"};
  // The name holds this process's number and a counter, and mode 600 lets only the owner read the
  // file. The bracketed group captures the counter, so the two runs can be compared and the next
  // name foretold.
  std::regex shape("qmr-run-with-timeout-" + std::to_string(getpid()) + "-([0-9]+) 600\n");
  std::smatch first, second;
  auto a = R().output_with_timeout("sh", show, std::nullopt, std::chrono::seconds(10));
  auto b = R().output_with_timeout("sh", show, std::nullopt, std::chrono::seconds(10));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(std::regex_match(a->output, first, shape)) << a->output;
  ASSERT_TRUE(std::regex_match(b->output, second, shape)) << b->output;
  EXPECT_NE(first[1], second[1]);

  // A file already there under the next name is neither used nor followed.
  int next = std::stoi(second[1]) + 1;
  std::string taken = tmp + "/qmr-run-with-timeout-" + std::to_string(getpid()) + "-" +
                      std::to_string(next);
  write_file(iso.path("victim"), "keep");
  ASSERT_EQ(symlink(iso.path("victim").c_str(), taken.c_str()), 0);
  auto c = R().output_with_timeout("echo", {"hi"}, std::nullopt, std::chrono::seconds(10));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->output, "hi\n");
  EXPECT_EQ(testing::read_file(iso.path("victim")), "keep");
  // This link was made by the test, so the test removes it; otherwise the check that the folder is
  // empty could not tell it from an output file left by a run.
  unlink(taken.c_str());

  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(Runner, OneRunTakesInputWithEveryLimitAndKeep) {
  using std::chrono::seconds;
  struct Case {
    Keep keep;
    std::optional<std::chrono::nanoseconds> limit;
    std::string out, err;
  };
  // The input holds the byte FF, which shows what each way of keeping does: Text replaces it with
  // EF BF BD, Bytes and Merged leave it, and Status drops standard output altogether. With Merged,
  // standard error's line joins the output and its own field stays empty.
  const Case cases[] = {
      {Keep::Text, std::nullopt, "in\xef\xbf\xbd\n", "e\n"},
      {Keep::Bytes, seconds(30), "in\xff\n", "e\n"},
      {Keep::Status, seconds(30), "", "e\n"},
      {Keep::Merged, std::nullopt, "in\xff\ne\n", ""},
      {Keep::Merged, seconds(30), "in\xff\ne\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.keep));
    Command cmd{"sh", {"-c", "cat; echo e >&2; exit 4"}};
    // The input is only a view, so its bytes must outlive the run; a string literal lives as long
    // as the program.
    cmd.input = "in\xff\n";
    cmd.limit = c.limit;
    cmd.keep = c.keep;
    auto r = R().run(cmd);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->stdout_bytes, c.out);
    EXPECT_EQ(r->stderr_text, c.err);
    EXPECT_EQ(r->code, 4);
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(CollectLimited, KeepsStreamsApartWithTheCallersEnvironment) {
  using namespace std::chrono;
  Isolated iso;
  write_file(iso.path("seen"), "");
  auto r = limited(
      "sh", {"-c", "pwd; printf '%s|%s' \"$KEEP\" \"${GONE-unset}\"; echo oops >&2; exit 3"},
      iso.root(), {{"KEEP", "kept"}, {"GONE", kUnsetEnv}}, seconds(10));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->stdout_bytes, iso.root() + "\nkept|unset");
  EXPECT_EQ(r->stderr_text, "oops\n");
  EXPECT_EQ(r->code, 3);

  // Standard input is the null device, and without a limit the run simply ends.
  auto no_limit = limited("cat", {}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(no_limit.ok());
  EXPECT_EQ(no_limit->stdout_bytes, "");
  EXPECT_EQ(no_limit->code, 0);

  auto missing = limited("qmr-no-such-program", {}, std::nullopt, {}, seconds(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "qmr-no-such-program: command not found");
}

TEST(CollectLimited, BigOutputOnBothStreamsDoesNotBlock) {
  // Standard output is written before and after standard error, each part larger than a pipe. If
  // one stream were left unread the child would stall and the limit would end it, so the fault
  // would show as `timed_out` and not as a test that hangs.
  auto r = limited(
      "sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; "
                   "head -c 1000000 /dev/zero"},
      std::nullopt, {}, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->stdout_bytes.size(), 2000000u);
  EXPECT_EQ(r->stderr_text.size(), 1000000u);
}

TEST(CollectLimited, TheLimitEndsTheWholeGroup) {
  using namespace std::chrono;
  Isolated iso;
  std::string pid_file = iso.path("pgid");
  // The shell's number goes to a file because a run stopped at its limit drops its output, `early`
  // included, and the number could not be learned from there.
  auto r = limited(
      "sh", {"-c", "echo $$ > \"$1\"; echo early; sleep 100 & sleep 100", "sh", pid_file},
      std::nullopt, {}, milliseconds(500));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->stdout_bytes, "");
  int pgid = std::atoi(testing::read_file(pid_file).c_str());
  ASSERT_GT(pgid, 1);
  expect_group_gone(pgid);
}

TEST(CollectLimited, AnEndedChildIsNeverSignalled) {
  using namespace std::chrono;
  Isolated iso;
  // The child ends at once, and its exit is collected; what it left behind in its group
  // keeps the output open past the limit. Its number may be another process's by then,
  // so nothing is aimed at it.
  std::string pid_file = iso.path("left");
  // The background sleep inherits the output pipes, so they stay open for about three seconds
  // after the shell has exited. The limit of half a second therefore runs out while the run is
  // still waiting for the end of the output, although the child itself is gone.
  auto r = limited("sh", {"-c", "sleep 3 & echo $! > \"$1\"; exit 0", "sh", pid_file},
                                 std::nullopt, {}, milliseconds(500));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  int left = std::atoi(testing::read_file(pid_file).c_str());
  ASSERT_GT(left, 1);
  // Signal 0 delivers nothing and only asks whether the process exists. The sleep of three seconds
  // is long enough to be still there at this point if nobody has killed it.
  EXPECT_EQ(kill(left, 0), 0) << "the process left behind was signalled";
  kill(left, SIGKILL);
}

TEST(StreamLines, CutsRecordsAndReportsStandardError) {
  struct Case {
    std::string script;
    char separator;
    std::vector<std::string> records;
    std::string stderr_line;
  };
  // A record this long may arrive over several reads, so the parts have to be put together before
  // the separator is found.
  const std::string long_record(20000, 'a');
  // Empty records are dropped wherever they stand: `a`, NUL, NUL, `b` gives just a and b. The b
  // has no separator after it, so what remains when the output ends is handed over as a record
  // too.
  const Case cases[] = {
      {"printf 'a\\0\\0b'", '\0', {"a", "b"}, ""},
      {"printf '\\0one\\0two\\0'", '\0', {"one", "two"}, ""},
      {"head -c 20000 /dev/zero | tr '\\0' a; echo; echo tail", '\n', {long_record, "tail"}, ""},
      {"echo oops >&2; echo two >&2", '\0', {}, "oops"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto r = R().stream_lines("sh", {"-c", c.script}, std::nullopt, {}, c.separator,
                              [&](std::string_view rec) {
                                // The record is copied because the view is only promised for the
                                // length of the call.
                                seen.emplace_back(rec);
                                return false;
                              });
    ASSERT_TRUE(r.ok()) << c.script;
    EXPECT_EQ(seen, c.records) << c.script;
    EXPECT_EQ(r->stdout_text, "");
    EXPECT_EQ(r->stderr_line, c.stderr_line);
    EXPECT_EQ(r->code, 0);
  }
}

TEST(StreamLines, HandlerStopsTheProgram) {
  std::vector<std::string> seen;
  auto r = R().stream_lines("sh", {"-c", "printf 'x\\0y\\0'; echo first >&2; exec sleep 100"},
                            std::nullopt, {{"QMR_T_UNUSED", "1"}}, '\0',
                            [&](std::string_view rec) {
                              seen.emplace_back(rec);
                              return true;
                            });
  ASSERT_TRUE(r.ok());
  // Both records are written together, yet only x is seen: once the handler has said stop it must
  // not be called again, even for data that has already arrived.
  EXPECT_EQ(seen, std::vector<std::string>{"x"});
  EXPECT_EQ(r->code, 137);

  // What the program started stops with it.
  seen.clear();
  // The sleep's own streams go to the null device, so it holds no pipe open and would not be
  // noticed if it lived on. Its number is sent as the record, and `wait` keeps the shell running
  // until the stop comes.
  auto group = R().stream_lines("sh", {"-c", "sleep 100 >/dev/null 2>&1 & printf '%s\\0' $!; wait"},
                                std::nullopt, {}, '\0', [&](std::string_view rec) {
                                  seen.emplace_back(rec);
                                  return true;
                                });
  ASSERT_TRUE(group.ok());
  ASSERT_EQ(seen.size(), 1u);
  const int sleeper = std::atoi(seen[0].c_str());
  ASSERT_GT(sleeper, 1);
  bool gone = !alive(sleeper);
  for (int i = 0; i < 100 && !gone; ++i) {
    usleep(10000);
    gone = !alive(sleeper);
  }
  EXPECT_TRUE(gone) << "the program's child is still running";
  if (!gone) kill(sleeper, SIGKILL);

  auto env = R().stream_lines("sh", {"-c", "printf '%s' \"$QMR_T_V\"; exit 4"}, std::nullopt,
                              {{"QMR_T_V", "given"}}, '\n', [&](std::string_view rec) {
                                seen.emplace_back(rec);
                                return false;
                              });
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(seen.back(), "given");
  EXPECT_EQ(env->code, 4);
}


// What a forked child wrote on its standard output until it ended.
std::string output_of_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // Text still buffered at the fork would be copied into the child and written a second time,
  // there into the pipe that the test reads.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // The body may never return, since a successful replacement takes over the process. When it
    // does return, the child leaves through `_exit`, so it never runs the rest of the tests or the
    // exit handlers of the parent.
    body();
    // `_exit` does not write out what stdio has buffered, so text printed by the body would be
    // lost without this.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // A read of 0 means that every write end is closed, which is why the parent closed its own
  // before this loop. An interrupted read gives -1 with EINTR and is tried again; any other error
  // ends the loop with what was gathered.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The signals a process ignores and blocks, from its status: "ignored|blocked" in hex.
const char* kSignalsOfSelf =
    "printf '%s|%s' \"$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\" "
    "\"$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status)\"";

// One turn: what the child writes until `whole` says the answer is in.
Result<std::string, RunError> turn(Conversation& talk, std::string_view input,
                                   const std::function<bool(const std::string&)>& whole) {
  std::string heard;
  auto said = talk.turn(input, [&](std::string_view piece) {
    // One answer may come in several pieces, so the test for its end looks at everything heard in
    // this turn and not at the latest piece.
    heard.append(piece);
    return whole(heard);
  });
  if (!said) return err(said.error());
  return heard;
}

bool line_ended(const std::string& s) { return !s.empty() && s.back() == '\n'; }

TEST(Conversation, OneChildAnswersEveryTurn) {
  // Each line is answered with the answering shell's process id.
  auto talk = R().converse(Command{"sh", {"-c", "while read -r line; do echo \"$line $$\"; done; echo bye >&2; exit 3"}});
  ASSERT_TRUE(talk.ok() && *talk) << (talk.ok() ? "none" : talk.error().text());
  auto first = turn(**talk, "one\n", line_ended);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->starts_with("one "));
  // Dropping the four characters of `one ` leaves the process number with its line feed. The
  // second answer is compared with the same text, which proves that the same shell gave it.
  const std::string pid = first->substr(4);
  EXPECT_EQ(turn(**talk, "two\n", line_ended).value(), "two " + pid);
  auto ended = (*talk)->end();
  ASSERT_TRUE(ended.ok()) << ended.error().text();
  EXPECT_EQ(ended->stdout_bytes, "");
  EXPECT_EQ(ended->stderr_text, "bye\n");
  EXPECT_EQ(ended->code, 3);

  // Input and answer far larger than a pipe holds go through together.
  auto cat = R().converse(Command{"cat"});
  ASSERT_TRUE(cat.ok() && *cat);
  const std::string big = pattern_bytes(5 * 1024 * 1024 + 17);
  // The pattern has no line feed, so the end of this answer is told by its length. The short turn
  // after it would show any bytes left over from the large one.
  EXPECT_EQ(turn(**cat, big, [&](const std::string& s) { return s.size() >= big.size(); }).value(), big);
  EXPECT_EQ(turn(**cat, "after\n", line_ended).value(), "after\n");
  EXPECT_EQ((*cat)->end().value().code, 0);
}

TEST(Conversation, AnEndedChildFailsTheTurnAndEndTellsHow) {
  auto talk = R().converse(Command{"sh", {"-c", "read -r line; echo \"$line\"; echo gone >&2; exit 5"}});
  ASSERT_TRUE(talk.ok() && *talk);
  EXPECT_EQ(turn(**talk, "one\n", line_ended).value(), "one\n");
  // The shell has read its one line and is ending, so this turn fails either at the write or at
  // the end of the output. Which of the two comes first depends on timing, so only the failure is
  // checked.
  EXPECT_FALSE(turn(**talk, "two\n", line_ended).ok());
  auto ended = (*talk)->end();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->stderr_text, "gone\n");
  EXPECT_EQ(ended->code, 5);

  auto missing = R().converse(Command{"qmr-no-such-program-here"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RunError::Kind::NotFound);
}

TEST(Conversation, ADroppedConversationLeavesNoChild) {
  pid_t pid = 0;
  {
    // `exec` keeps the shell's process number for the sleep, so the number heard is that of the
    // process which must be gone after the block, where the conversation is destroyed.
    auto talk = R().converse(Command{"sh", {"-c", "echo $$; exec sleep 100"}});
    ASSERT_TRUE(talk.ok() && *talk);
    auto heard = turn(**talk, "", line_ended);
    ASSERT_TRUE(heard.ok());
    pid = std::atoi(heard->c_str());
    ASSERT_GT(pid, 1);
  }
  // A killed child that nobody has waited for still has its number, and this call would succeed on
  // it. ESRCH therefore shows that the child was stopped and also reaped.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ReplaceProcess, BecomesTheProgramAsARunsChildStarts) {
  Isolated iso;
  const std::string folder = iso.path("work");
  testing::make_dirs(folder);
  write_file(iso.fake_bin() + "/tmux",
             std::string("#!/bin/sh\nprintf '%s|' \"$PWD\" \"$#\" \"$2\" \"${ADDED-unset}\" "
                         "\"${KEPT-unset}\" \"${GIT_AUTHOR_NAME-unset}\"\n") +
                 kSignalsOfSelf + "\n",
             0755);
  // The call runs in a forked child because success replaces the whole process. The variables,
  // ignored signal and blocked signal set there stay out of the test process as well.
  const std::string out = output_of_child([&] {
    ::setenv("GIT_AUTHOR_NAME", "Someone", 1);  // identity variables never reach tmux
    ::setenv("KEPT", "yes", 1);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    const int failure = replace_process(
        Command{.program = "tmux",
                .args = {"attach", "two words"},
                .cwd = folder,
                .env = {{"PATH", iso.fake_bin() + ":/usr/bin:/bin"}, {"ADDED", "1"}, {"KEPT", kUnsetEnv}}});
    // This is reached only when the replacement failed. The text then travels back through the
    // pipe, so the failed comparison shows the errno.
    std::printf("not replaced: %d", failure);
  });
  // `printf` repeats its format for each argument, so every value is followed by a bar: the
  // folder, the argument count, the second argument, ADDED, KEPT and the author's name. The path
  // is made canonical so that a symbolic link on the way to the folder does not matter.
  const std::string seen = std::filesystem::canonical(folder).string() + "|2|two words|1|unset|unset|";
  ASSERT_TRUE(out.starts_with(seen)) << out;
  // Only what this process set is checked: the test may be run with other signals ignored.
  const std::string ignored = out.substr(seen.size(), out.find('|', seen.size()) - seen.size());
  const std::string blocked = out.substr(out.rfind('|') + 1);
  // In these masks signal n is bit n - 1, so SIGPIPE, 13, is bit 12 or hex 1000. The bit must be
  // clear although the process ignored the signal, because an ignored signal stays ignored across
  // an exec unless it is reset.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << out;
}

TEST(ReplaceProcess, AFailedStartLeavesTheProcessAsItWas) {
  Isolated iso;
  const std::string folder = iso.path("work");
  testing::make_dirs(folder);
  write_file(folder + "/garbage", "no program, no #! line\n", 0755);  // the system refuses it
  struct Case {
    std::string program;
    int errnum;
  } cases[] = {
      {"no-such-program-anywhere", ENOENT},
      {folder + "/garbage", ENOEXEC},
  };
  for (const Case& c : cases) {
    const std::string out = output_of_child([&] {
      ::signal(SIGPIPE, SIG_IGN);
      // The folder exists, so entering it can succeed before the start itself fails. Comparing the
      // current folder before and after shows that such a step was undone.
      const std::string before = std::filesystem::current_path().string();
      const int failure = replace_process(Command{.program = c.program, .cwd = folder});
      struct sigaction pipe_action {};
      ::sigaction(SIGPIPE, nullptr, &pipe_action);
      std::printf("%d|%d|%d", failure, std::filesystem::current_path().string() == before,
                  pipe_action.sa_handler == SIG_IGN);
    });
    EXPECT_EQ(out, std::to_string(c.errnum) + "|1|1") << c.program;
  }
}

// A started program reports over a FIFO it opens only once it runs: the test blocks on
// that FIFO, never on a clock.
TEST(StartDetached, ReturnsWhileTheProgramRunsAndLeavesNoChildBehind) {
  Isolated iso;
  const std::string folder = iso.path("work");
  testing::make_dirs(folder);
  const std::string said = iso.path("said"), go = iso.path("go");
  ASSERT_EQ(::mkfifo(said.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // It tells what it started with, then waits for the test's word: were the start waiting
  // for it, the test would never get past start_detached.
  write_file(iso.fake_bin() + "/window",
             std::string("#!/bin/sh\n{ read -r _ _ _ parent group _ < /proc/$$/stat; printf '%s|' \"$PWD\" \"$#\" \"$2\" \"${ADDED-unset}\" "
                         "\"${KEPT-unset}\" \"$group\" \"$$\" \"$parent\" \"$(cat)\"; ") +
                 kSignalsOfSelf + "; } > " + said + "\nread word < " + go + "\n",
             0755);
  ScopedEnv kept({{"KEPT", "yes"}});
  // A blocked signal is inherited by a started program, so SIGUSR1 is blocked just around the
  // start to see whether the runner clears it. The old mask is put back before any check can leave
  // the test early.
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &before);
  auto started = R().start_detached(
      Command{.program = "window",
              .args = {"-e", "two words"},
              .cwd = folder,
              .env = {{"PATH", iso.fake_bin() + ":/usr/bin:/bin"}, {"ADDED", "1"}, {"KEPT", kUnsetEnv}},
              .input = "never read"});
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started.ok()) << started.error().text();
  // Neither the program nor a middle child is left for this process to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there is no child at all, neither running nor waiting to be reaped; a child still
  // running would have made the call return 0.
  EXPECT_EQ(errno, ECHILD);

  // Opening the FIFO waits until the program opens its writing end, and reading ends when the
  // program closes it. The whole report is therefore in hand before the program is released.
  std::ifstream in(said);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The temporary stream closes at the end of this statement. That gives the program its word and
  // lets it end, so nothing keeps running after the test.
  std::ofstream(go) << "end\n";
  std::vector<std::string> parts;
  // Each pass takes the text up to the next bar, and the text after the last bar is added below.
  // The report has nine values that each end in a bar, then two signal masks with one bar between
  // them: eleven parts.
  for (std::size_t at = 0, bar; (bar = out.find('|', at)) != std::string::npos; at = bar + 1)
    parts.push_back(out.substr(at, bar - at));
  parts.push_back(out.substr(out.rfind('|') + 1));
  ASSERT_EQ(parts.size(), 11u) << out;
  EXPECT_EQ(parts[0], std::filesystem::canonical(folder).string());
  EXPECT_EQ(parts[1], "2");
  EXPECT_EQ(parts[2], "two words");
  EXPECT_EQ(parts[3], "1");
  EXPECT_EQ(parts[4], "unset");
  // A process leads its group when the group's number equals its own.
  EXPECT_EQ(parts[5], parts[6]) << "leads a group of its own";
  EXPECT_NE(parts[7], std::to_string(::getpid()));
  EXPECT_EQ(parts[8], "") << "its input is the null device";
  // Only what this process set is checked: the test may be run with other signals ignored.
  EXPECT_EQ(std::stoull(parts[9], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(std::stoull(parts[10], nullptr, 16) & (1ull << (SIGUSR1 - 1)), 0u) << out;
}

TEST(StartDetached, AProgramThatCannotStartIsTheRunsError) {
  Isolated iso;
  write_file(iso.path("garbage"), "no program, no #! line\n", 0755);  // the system refuses it
  // Each case fails at another step: finding the program, running a file that the system does not
  // accept, and entering the folder. The texts must match those of an ordinary run, where only the
  // folder's error names a path in front of the system's words.
  struct Case {
    Command cmd;
    std::string text;
  } cases[] = {
      {Command{.program = "no-such-program-anywhere"}, "no-such-program-anywhere: command not found"},
      {Command{.program = iso.path("garbage")}, std::generic_category().message(ENOEXEC)},
      {Command{.program = "sh", .cwd = iso.path("missing")},
       iso.path("missing") + ": " + std::generic_category().message(ENOENT)},
  };
  for (const Case& c : cases) {
    auto started = R().start_detached(c.cmd);
    ASSERT_FALSE(started.ok()) << c.cmd.program;
    EXPECT_EQ(started.error().text(), c.text) << c.cmd.program;
    // A start that fails must clean up as well: any process made on the way has to be reaped
    // before the error is returned.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.cmd.program;
  }
}

}  // namespace
}  // namespace qmr
