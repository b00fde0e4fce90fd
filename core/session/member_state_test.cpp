/*
 * Tests the member scan from its smallest readers up to whole scans of a project on disk. The
 * first tests feed text, file times or a table of inputs straight to one function and need no
 * processes. The later ones share a fixture that builds a project with two member folders and lets
 * a scripted runner answer for tmux, ps and the task query, so a result depends on the script, the
 * files written and a fixed clock. Git goes through that script too, except in the test that uses
 * real repositories.
 */
#include "core/session/member_state.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/sys/git_at.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::make_dirs;
using testing::RunCall;
using testing::ScriptedRunner;
using testing::write_file;

// Sets access and modification time alike, to the nanosecond. ASSERT_EQ inside a helper ends only
// the helper, so after a failure the calling test still runs on with the old time.
void set_mtime(const std::string& path, int64_t sec, long nsec = 0) {
  timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// White space around the number and one leading plus are accepted, a second plus is not.
// 18446744073709551616 is 2^64, one more than uint64_t holds, so it falls back to 600 instead of
// wrapping to 0.
TEST(MemberState, SilenceSeconds) {
  const struct {
    std::optional<std::string> value;
    uint64_t seconds;
  } cases[] = {{std::nullopt, 600}, {"0", 600},     {"-5", 600},     {"abc", 600},
               {"", 600},           {"1.5", 600},   {" 300 ", 300},  {"+300", 300},
               {"++3", 600},        {"18446744073709551616", 600},   {"\t42\n", 42}};
  for (const auto& c : cases) EXPECT_EQ(silence_seconds(c.value), c.seconds) << c.value.value_or("<none>");
}

// Only one "-" is taken off after the role, so "app-developer--x" leaves "-x". With an empty role,
// stripping "app-" and one "-" from "app--2" would give "2", but a member without a role must get
// no suffix.
TEST(MemberState, SuffixAndOrder) {
  EXPECT_EQ(member_suffix("app", "developer", "app-developer-2"), "2");
  EXPECT_EQ(member_suffix("app", "developer", "app-developer"), "");
  EXPECT_EQ(member_suffix("app", "developer", "app-developer--x"), "-x");
  EXPECT_EQ(member_suffix("app", "developer", "other-developer-2"), "");
  EXPECT_EQ(member_suffix("app", "", "app--2"), "");

  // The name joins role and state, so the sorted list tells apart two members of the same role.
  auto member = [](std::string role, SessionState state) {
    Member m;
    m.role = std::move(role);
    m.state = state;
    m.name = m.role + "/" + std::string(state_text(state));
    return m;
  };
  std::vector<Member> members{member("tester", SessionState::Idle),
                              member("developer", SessionState::Idle),
                              member("maintainer", SessionState::Idle),
                              member("developer", SessionState::Stuck),
                              member("reviewer", SessionState::Working),
                              member("reviewer", SessionState::Idle)};
  // The two reviewers compare as equal, so only a stable sort keeps the working one ahead of the
  // idle one as they were put in. Being stuck outranks the role, which brings the stuck developer
  // before the maintainer.
  std::stable_sort(members.begin(), members.end(), member_role_order);
  std::vector<std::string> order;
  for (const auto& m : members) order.push_back(m.name);
  EXPECT_EQ(order, (std::vector<std::string>{"developer/stuck", "maintainer/idle",
                                             "reviewer/working", "reviewer/idle",
                                             "developer/idle", "tester/idle"}));
}

TEST(MemberState, TheDecision) {
  using S = SessionState;
  using R = StateReason;
  // No value means the task query failed, while an empty list means it answered that nothing is
  // held. The decision must keep them apart: without a window the first gives Unknown, the second
  // Idle.
  const std::optional<std::vector<HeldTask>> none;
  const std::optional<std::vector<HeldTask>> nothing = std::vector<HeldTask>{};
  // The active task comes second, so looking at the first entry alone would miss it.
  const std::optional<std::vector<HeldTask>> active =
      std::vector<HeldTask>{{"1", "done"}, {"2", "being-checked"}};
  // A state nobody knows counts as active, so a new task state shows up as stuck work rather than
  // being passed over.
  const std::optional<std::vector<HeldTask>> unnamed = std::vector<HeldTask>{{"1", "on-the-moon"}};
  const std::optional<std::vector<HeldTask>> paused =
      std::vector<HeldTask>{{"1", "done"}, {"2", "paused"}};
  const std::optional<std::vector<HeldTask>> asked = std::vector<HeldTask>{{"3", "waiting-for-person"}};
  const std::optional<std::vector<HeldTask>> done = std::vector<HeldTask>{{"1", "done"}};
  const auto W = WindowSeen::Live;
  const auto A = WindowSeen::Absent;
  // Comparisons with NaN are false, so the table can check that an unusable CPU figure does not
  // count as a quiet process.
  const double nan = std::nan("");

  // The rows sit on both sides of each limit. A signal needs 60 quiet seconds, or the silence
  // setting where that is shorter: 60 is stuck and 59 is working under a setting of 600, but 30 is
  // enough under a setting of 30. A CPU figure of 0.9 passes as quiet and 1.0 as busy. Without a
  // CPU figure even 9999 silent seconds and a limit signal decide nothing, and only the permission
  // question does.
  const struct {
    const char* what;
    WindowSeen window;
    std::optional<uint64_t> silent;
    std::optional<double> cpu;
    uint64_t silence;
    std::optional<R> signal;
    bool asking;
    const std::optional<std::vector<HeldTask>>* holds;
    S state;
    std::optional<R> reason;
  } cases[] = {
      {"tmux unanswered", WindowSeen::Unanswered, {}, {}, 600, {}, false, &active, S::Unknown, {}},
      {"no window, no query", A, {}, {}, 600, {}, false, &none, S::Unknown, {}},
      {"no window, nothing held", A, {}, {}, 600, {}, false, &nothing, S::Idle, {}},
      {"no window, active", A, {}, {}, 600, {}, false, &active, S::Stuck, R::Stopped},
      {"no window, unnamed state", A, {}, {}, 600, {}, false, &unnamed, S::Stuck, R::Stopped},
      {"no window, paused", A, {}, {}, 600, {}, false, &paused, S::Waiting, {}},
      {"no window, asks a person", A, {}, {}, 600, {}, false, &asked, S::Waiting, {}},
      {"no window, all done", A, {}, {}, 600, {}, false, &done, S::Idle, {}},
      {"fresh start: no cpu yet", W, 9999, {}, 600, R::Limit, true, &active, S::Asking, {}},
      {"fresh start, not asking", W, 9999, {}, 600, {}, false, &active, S::Working, {}},
      {"limit, briefly quiet", W, 60, 0.5, 600, R::Limit, true, &active, S::Stuck, R::Limit},
      {"limit, not yet quiet", W, 59, 0.5, 600, R::Limit, false, &active, S::Working, {}},
      {"limit, short silence", W, 30, 0.0, 30, R::Limit, false, &none, S::Stuck, R::Limit},
      {"login, busy cpu", W, 600, 1.0, 600, R::Login, false, &active, S::Working, {}},
      {"login, cpu not a number", W, 600, nan, 600, R::Login, false, &active, S::Working, {}},
      {"asking while silent", W, 900, 0.0, 600, {}, true, &active, S::Asking, {}},
      {"silent, active", W, 600, 0.9, 600, {}, false, &active, S::Stuck, R::Hung},
      {"silent, nothing held", W, 600, 0.0, 600, {}, false, &nothing, S::Idle, {}},
      {"silent, query failed", W, 600, 0.0, 600, {}, false, &none, S::Unknown, {}},
      {"silent, paused", W, 600, 0.0, 600, {}, false, &paused, S::Waiting, {}},
      {"quiet but not long", W, 599, 0.0, 600, {}, false, &active, S::Working, {}},
  };
  for (const auto& c : cases) {
    DecisionInput in;
    in.window = c.window;
    in.silent_seconds = c.silent;
    in.cpu = c.cpu;
    in.silence_seconds = c.silence;
    in.signal = c.signal;
    in.asking = c.asking;
    // Only a pointer is stored, so the lists declared above must outlive the call.
    in.holds = c.holds;
    Decision d = decide_state(in);
    // The row's label is printed on failure, as the loop would otherwise not show which case
    // broke. The reset time and may_be_left are not compared here.
    EXPECT_EQ(d.state, c.state) << c.what;
    EXPECT_EQ(d.reason, c.reason) << c.what;
  }
}

// A field that does not read becomes absent without losing its row: in REV, "x" is no time and -1
// is no process id, yet the dead flag after them still counts. The carriage return after the first
// row is dropped, or its last field would not be a plain 0. The blank line makes the fourth row,
// with an empty name, and the final newline adds none.
TEST(MemberState, WindowRowsReadWhatTheyCan) {
  auto rows = parse_window_rows("DEV\t1700000000\t4242\t0\r\nREV\tx\t-1\t1\nMNT\n\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "DEV");
  EXPECT_EQ(rows[0].activity, 1700000000);
  EXPECT_EQ(rows[0].pane_pid, 4242u);
  EXPECT_FALSE(rows[0].dead);
  EXPECT_FALSE(rows[1].activity);
  EXPECT_FALSE(rows[1].pane_pid);
  EXPECT_TRUE(rows[1].dead);
  EXPECT_EQ(rows[2].name, "MNT");
  EXPECT_EQ(rows[3].name, "");
}

// Extra keys are ignored, but one entry that is not an object with id and state as texts spoils
// the whole answer. A partial list could hide an active task, so a bad answer yields no value
// rather than an empty list.
TEST(MemberState, HoldsOnlyFromTheExpectedAnswer) {
  auto holds = read_holds(R"({"tasks":[{"id":"a","state":"done","x":1},{"id":"b","state":"paused"}],"more":0})");
  ASSERT_TRUE(holds);
  ASSERT_EQ(holds->size(), 2u);
  EXPECT_EQ((*holds)[1].id, "b");
  EXPECT_EQ((*holds)[1].state, "paused");
  auto empty = read_holds(R"({"tasks":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* bad : {"", "[]", "{}", R"({"tasks":{}})", R"({"tasks":[{"id":1,"state":"done"}]})",
                          R"({"tasks":[{"id":"a"}]})", R"({"tasks":[1]})", R"({"error":"x"})"})
    EXPECT_FALSE(read_holds(bad)) << bad;
}

// Of the six lines two count. The first is a second too early, and three have no valid time in the
// expected form: plain words, 30 February and a fraction of a second.
TEST(MemberState, RefusalsCountFromTheStart) {
  testing::Isolated iso;
  const std::string wt = iso.path("wt");
  make_dirs(wt + "/.agents");
  write_file(wt + "/.agents/refused",
             "2026-01-02T03:04:04Z Bash 'before the start'\n"
             "2026-01-02T03:04:05Z Bash 'rm -rf x'\r\n"
             "not a time Bash 'x'\n"
             "2026-02-30T00:00:00Z Bash 'no such day'\n"
             "2026-01-02T03:04:06.5Z Bash 'a fraction'\n"
             "2026-01-02T03:04:07Z Read\n");
  EXPECT_TRUE(refusals_since_start(wt).empty());  // no start, no count
  write_file(wt + "/.agents/started", "");
  // The start is 0.9 seconds past the second in which 'rm -rf x' was refused. Refusals carry whole
  // seconds, so the start is compared without its fraction; otherwise this line would be lost.
  set_mtime(wt + "/.agents/started", 1767323045, 900000000);  // 2026-01-02T03:04:05.9Z
  auto lines = refusals_since_start(wt);
  ASSERT_EQ(lines.size(), 2u);
  // The carriage return written at the end of this line is gone.
  EXPECT_EQ(lines[0], "2026-01-02T03:04:05Z Bash 'rm -rf x'");
  EXPECT_EQ(last_refused_of(lines[0]), "rm -rf x");
  EXPECT_FALSE(last_refused_of(lines[1]));
  // A single quote cannot both open and close the text. In the next case the text runs from the
  // first quote to the last, so the doubled quote inside stays as it is.
  EXPECT_FALSE(last_refused_of("t Bash '"));
  EXPECT_EQ(last_refused_of("t Bash 'it''s'"), "it''s");
}

// Prompted must be strictly newer than started. Equal times do not count, and one nanosecond more
// does. The last case has the larger nanoseconds but the earlier second, so it fails if the
// nanoseconds are compared on their own.
TEST(MemberState, AskingMeansPromptedAfterTheStart) {
  testing::Isolated iso;
  const std::string wt = iso.path("wt");
  make_dirs(wt + "/.agents");
  write_file(wt + "/.agents/started", "");
  EXPECT_FALSE(agents_times(wt));
  write_file(wt + "/.agents/prompted", "");
  set_mtime(wt + "/.agents/started", 1000, 5);
  set_mtime(wt + "/.agents/prompted", 1000, 5);
  EXPECT_FALSE(agents_times(wt));
  set_mtime(wt + "/.agents/prompted", 1000, 6);
  EXPECT_TRUE(agents_times(wt));
  set_mtime(wt + "/.agents/prompted", 999, 999999999);
  EXPECT_FALSE(agents_times(wt));
}

// A project on disk, and everything outside answered by a script.
class Scan : public ::testing::Test {
 protected:
  // Both folders exist before each test; a test that wants other members removes them first.
  void SetUp() override {
    make_dirs(worktrees);
    member("app-developer", "developer\n");
    member("app-reviewer-2", "reviewer\n");
  }
  // The role is written with its newline, as the scan must read it from a file that ends in one.
  void member(const std::string& name, const std::string& role) {
    make_dirs(worktrees + "/" + name + "/.agents");
    write_file(worktrees + "/" + name + "/.agents/ROLE", role);
  }

  // git runs through the same script unless the test hands its own.
  std::vector<Member> scan(const ScriptedRunner& runner, std::optional<std::string> memory = {}) {
    // The temporary git port lives until the end of the full expression, so it outlasts the scan
    // that uses it.
    return scan(runner, sys::RunnerGitAt(runner), std::move(memory));
  }
  std::vector<Member> scan(const ScriptedRunner& runner, const sys::GitAt& gits,
                           std::optional<std::string> memory = {}) {
    // mine_lists stays unset, so the scan has to run qmr in each member folder and the script sees
    // those calls. The clock stands at 10000, which turns a window activity of 9000 into 1000
    // silent seconds.
    ScanSettings settings;
    settings.self_path = "/bin/qmr";
    settings.memory_folder = std::move(memory);
    settings.now = 10000;
    settings.handled = {{"app-developer", "handled line"}};
    return scan_members(runner, gits, settings, iso.path("projects"), "app");
  }

  // Must stay above worktrees, whose initializer calls it; members are initialized in the order of
  // their declaration.
  testing::Isolated iso;
  std::string worktrees = iso.path("projects/app/.worktrees");
};

TEST_F(Scan, WhichFoldersAreMembers) {
  // Takes away the folders from SetUp, so that only a hidden folder and a plain file are left,
  // neither of which is a member.
  std::filesystem::remove_all(worktrees);
  make_dirs(worktrees + "/.hidden/.agents");
  write_file(worktrees + "/file", "");
  ScriptedRunner none([](const RunCall&) -> Result<RawOutput, RunError> { return RawOutput{}; });
  EXPECT_TRUE(scan(none).empty());
  // With no member to look at, not even tmux is asked.
  EXPECT_TRUE(none.calls().empty());

  member("app-reviewer", "reviewer\n");
  // Skipped while app-reviewer beside it has the reviewer role.
  make_dirs(worktrees + "/app-reviewer.examine");
  ScriptedRunner runner([](const RunCall&) -> Result<RawOutput, RunError> { return RawOutput{}; });
  auto members = scan(runner);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "app-reviewer");

  // Without its owner's ROLE the examine checkout is scanned like a member.
  std::filesystem::remove(worktrees + "/app-reviewer/.agents/ROLE");
  members = scan(runner);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, "app-reviewer.examine");
  EXPECT_EQ(members[1].role, "");
  EXPECT_EQ(members[1].label, "");
}

// The developer gets a full set of answers and ends up stuck at a limit. The reviewer's pane text,
// CPU figure and task list all fail, which must leave those fields absent and not disturb the
// other member.
TEST_F(Scan, WhatEachMemberIsDoing) {
  // git answers from real repositories, through the port handed to the scan (the script
  // knows no git): the developer's on its branch, which has no commit yet, the reviewer's
  // HEAD detached at a commit.
  const std::string dev_worktree = worktrees + "/app-developer";
  const std::string rev_worktree = worktrees + "/app-reviewer-2";
  testing::init_repo(iso, dev_worktree);
  testing::git_in(iso, dev_worktree, {"checkout", "-q", "-b", "app-developer"});
  testing::init_repo(iso, rev_worktree);
  // HEAD can only be detached at a commit, so the reviewer needs one. Its short hash then stands
  // where a branch name would.
  testing::commit_file(iso, rev_worktree, "README", "x\n", "first");
  testing::git_in(iso, rev_worktree, {"checkout", "-q", "--detach"});
  const std::string rev_commit = testing::git_text(iso, rev_worktree, {"rev-parse", "--short", "HEAD"});
  const testing::EnvRunner git{iso.env()};
  ScriptedRunner runner([&](const RunCall& c) -> Result<RawOutput, RunError> {
    const auto& a = c.args;
    // tmux is always told its output is UTF-8, whatever the locale.
    if (c.program == "tmux" && a[0] == "-u" && a[1] == "list-windows") {
      // A dead DEV first: the living one after it is the member's window.
      return RawOutput{"DEV\t9000\t11\t1\nDEV\t9000\t100\t0\nREV\u00B72\t9990\t200\t0\n", "", 0};
    }
    // Process 100 is the developer's pane and 101 its child. Their 10 seconds together equal the
    // 10 in the sample file, hence a figure of 0.0. The reviewer's process 200 is left out on
    // purpose.
    if (c.program == "ps") return RawOutput{"100 1 00:00:10\n101 100 00:00:00\n", "", 0};
    if (c.program == "tmux" && a[0] == "-u" && a[1] == "capture-pane") {
      // The "=" before session and window makes tmux match the exact name instead of a prefix.
      if (a[5] == "=qmr-app:=DEV")
        return RawOutput{"x\nYou've hit your limit \u00B7 resets 5pm\n> \n", "", 0};
      return RawOutput{"", "", 1};
    }
    if (c.program == "env") {
      // env -u removes an inherited QMR_WORKTREE, so the child does not get the caller's value.
      // The script tells the members apart by the folder the command runs in.
      EXPECT_EQ(a, (Args{"-u", "QMR_WORKTREE", "/bin/qmr", "task", "list", "--mine", "--json"}));
      if (c.cwd->ends_with("app-developer"))
        return RawOutput{R"({"tasks":[{"id":"7","state":"in-progress"}]})", "", 0};
      // The command succeeds but its text is not JSON, which must count as a failed query.
      return RawOutput{"not json", "", 0};
    }
    return err(RunError{RunError::Kind::NotFound, c.program, ""});
  });
  // Samples 40 seconds old, so the scan has a CPU figure: 0 seconds used since.
  write_file(worktrees + "/app-developer/.agents/cpu-sample", "100 9960 10\n");
  const std::string supervise = iso.path("supervise");
  make_dirs(supervise);
  // The restart entry is the member's name and a task id. It matches the held task 7, so the stuck
  // developer is left for a person. The handled map names only the reviewer.
  write_file(supervise + "/app.json",
             R"({"restarted": ["app-developer 7"], "handled": {"app-reviewer-2": "x"}})");

  const sys::RunnerGitAt gits(git);
  auto members = scan(runner, gits, supervise);
  ASSERT_EQ(members.size(), 2u);
  const Member& dev = members[0];
  EXPECT_EQ(dev.repo, "app");
  EXPECT_EQ(dev.label, "DEV");
  EXPECT_EQ(dev.branch, "app-developer");
  EXPECT_EQ(dev.worktree, worktrees + "/app-developer");
  EXPECT_EQ(dev.window, WindowSeen::Live);
  EXPECT_EQ(dev.silent_seconds, 1000u);
  EXPECT_EQ(dev.cpu, 0.0);
  EXPECT_EQ(dev.state, SessionState::Stuck);
  EXPECT_EQ(dev.reason, StateReason::Limit);
  // The "5pm" of the pane line comes out as a 24-hour time.
  EXPECT_EQ(dev.until, "17:00");
  EXPECT_EQ(dev.signal_line, "You've hit your limit \u00B7 resets 5pm");
  // The memory's handled map counts, not the caller's, when a memory folder is given.
  EXPECT_EQ(dev.handled_visible, HandledVisible::NotApplicable);
  EXPECT_TRUE(dev.left_for_a_person);
  ASSERT_TRUE(dev.holds);
  EXPECT_EQ(dev.holds->at(0).id, "7");

  const Member& rev = members[1];
  EXPECT_EQ(rev.role, "reviewer");
  EXPECT_EQ(rev.suffix, "2");
  EXPECT_EQ(rev.label, "REV\u00B72");
  EXPECT_EQ(rev.branch, rev_commit);
  EXPECT_EQ(rev.silent_seconds, 10u);
  EXPECT_FALSE(rev.cpu);  // pane process not in the table
  EXPECT_FALSE(rev.holds);
  // Ten quiet seconds without a CPU figure are read as work, although the task list is missing.
  EXPECT_EQ(rev.state, SessionState::Working);
  EXPECT_EQ(rev.handled_visible, HandledVisible::NotApplicable);  // no pane text

  // Without a memory folder the caller's handled lines count, and nothing is left for a
  // person; the limit line is still found above another handled line.
  auto again = scan(runner, gits);
  // The caller's handled line for this member applies now, but the pane does not show it.
  EXPECT_EQ(again[0].handled_visible, HandledVisible::No);
  EXPECT_FALSE(again[0].left_for_a_person);
}

// An exit code of 1 alone does not say that the window is gone; the error text does. The three
// known messages mean there is no session or server, and another text leaves the window unanswered
// and the state unknown. Code -1 stands for a tmux that could not be started.
TEST_F(Scan, TmuxAnswersDecideTheWindow) {
  const struct {
    int code;
    const char* err;
    WindowSeen window;
    SessionState state;
  } cases[] = {
      {1, "can't find session: qmr-app", WindowSeen::Absent, SessionState::Idle},
      {1, "no server running on /tmp/tmux-1/default", WindowSeen::Absent, SessionState::Idle},
      {1, "error connecting to /tmp/x (No such file or directory)", WindowSeen::Absent, SessionState::Idle},
      {1, "server exited unexpectedly", WindowSeen::Unanswered, SessionState::Unknown},
      {-1, "", WindowSeen::Unanswered, SessionState::Unknown},
  };
  for (const auto& c : cases) {
    int ps_runs = 0;
    ScriptedRunner runner([&](const RunCall& call) -> Result<RawOutput, RunError> {
      if (call.program == "tmux") {
        if (c.code < 0) return err(RunError{RunError::Kind::NotFound, "tmux", ""});
        return RawOutput{"", c.err, c.code};
      }
      if (call.program == "ps") ++ps_runs;
      // Holding only a finished task makes an absent window Idle, so Unknown in the last rows
      // comes from tmux and not from the task query.
      if (call.program == "env") return RawOutput{R"({"tasks":[{"id":"1","state":"done"}]})", "", 0};
      return RawOutput{"", "", 1};
    });
    auto members = scan(runner);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].window, c.window) << c.err;
    EXPECT_EQ(members[0].state, c.state) << c.err;
    // The script lets git fail, so HEAD has no name.
    EXPECT_EQ(members[0].branch, "?");
    // Without a live window there is no pane process to measure, so ps must not run.
    EXPECT_EQ(ps_runs, 0);
  }
}

}  // namespace
}  // namespace qmr
