// `qmr supervise` as a person or a service runs it: argument errors, the lock, which
// projects a pass visits, a damaged memory, and one tick that starts a member for a
// released task on a private tmux server with a fake agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::install_fake;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// Fits a UTC time such as 2026-09-22T08:00:00Z. Only the places of the digits are checked, so the
// tests depend on no clock value.
const std::string kStamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";

// Uses regex_match, which must cover the whole text, so one unexpected line before or after the
// pattern fails the test. Brackets and dots meant literally have to be escaped in the pattern.
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// A process that runs `sleep` under the given name, for a lock holder.
class Holder {
 public:
  // The path serves both as the file to run and as argv[0], so a link called `qmr` gives a process
  // of that name. The 30 seconds bound the child's life should the destructor not run.
  explicit Holder(const std::string& program) {
    pid_ = ::fork();
    // The child must not return into the test code: when execl fails, _exit ends it without
    // running the destructors and exit handlers it inherited from the test process.
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The kill alone would leave a zombie that still occupies the pid; waitpid reaps it.
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string pid() const { return std::to_string(pid_); }

 private:
  pid_t pid_;
};

// Every test gets its own fixture object, and so its own isolated folders; the tests share no
// lock, log or memory.
class Supervise : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(iso.path("projects"));
    // Nothing a tick runs may reach GitHub.
    install_fake(iso, "fake-gh", "gh");
  }
  // Runs the tool from the isolated root with `supervise` put before the given words; `extra`
  // changes the environment for this one run.
  RunResult supervise(const std::vector<std::string>& words, EnvChanges extra = {}) const {
    std::vector<std::string> all{"supervise"};
    all.insert(all.end(), words.begin(), words.end());
    return iso.qmr(all, iso.root(), std::nullopt, std::move(extra));
  }
  // A project folder (not a repository) with the AGENTS.md text and, when asked, a
  // .worktrees folder.
  void project(const std::string& name, const std::string& agents_md, bool worktrees = true) {
    const std::string dir = iso.path("projects/" + name);
    make_dirs(dir);
    write_file(dir + "/AGENTS.md", agents_md);
    if (worktrees) make_dirs(dir + "/.worktrees");
  }
  // Where the supervisor keeps its log, its lock and one `<project>.json` memory per project. The
  // fixture does not create it, so a test can tell whether a run did.
  std::string folder() const { return iso.path("state/supervise"); }

  Isolated iso;
};

// A bad number is quoted back to the user, while a wrong combination of words gets the general
// message. Both exit with 2 and print the usage line on standard error only.
TEST_F(Supervise, ArgumentErrors) {
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--every", "0"}, "--every takes a whole number of seconds above 0, not '0'"},
      {{"--every", "1.5"}, "--every takes a whole number of seconds above 0, not '1.5'"},
      {{"--every", " 5"}, "--every takes a whole number of seconds above 0, not ' 5'"},
      {{"--every"}, "supervise takes --once, or --every <seconds>"},
      {{"--once", "--every", "5"}, "supervise takes --once, or --every <seconds>"},
      {{"now"}, "supervise takes --once, or --every <seconds>"},
  };
  for (const auto& c : cases) {
    auto r = supervise(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qmr: " + c.message + "\nUsage: qmr supervise [--once | --every <seconds>]\n");
  }
  // Checked once after the loop, since the cases share one state folder: if any refused call had
  // created it, this would fail.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Supervise, OnceOverNoProjectsLogsItsStartAndReleasesTheLock) {
  auto r = supervise({"--once"}, {{"QMR_SILENCE_SECONDS", "45"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(matches(r.out, kStamp + " - - note: supervising; silent means 45s without output "
                                      "\\(QMR_SILENCE_SECONDS\\)\n"))
      << r.out;
  // The log must hold the same bytes as the output, time stamp included, so the line is made once
  // and written to both.
  EXPECT_EQ(read_file(folder() + "/log"), r.out);
  EXPECT_FALSE(fs::exists(folder() + "/lock"));
  // No `.probe` file may stay behind in the state folder after a run.
  EXPECT_FALSE(fs::exists(folder() + "/.probe"));

  // Without a projects directory nothing is logged and the lock goes again.
  auto none = supervise({"--once"}, {{"QMR_PROJECTS_DIR", kUnsetEnv},
                                     {"HOME", kUnsetEnv},
                                     {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err,
            "qmr: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) "
            "\u2014 set QMR_PROJECTS_DIR to the directory quillmere keeps its projects in\n");
  EXPECT_FALSE(fs::exists(folder() + "/lock"));

  // A state folder that cannot be made.
  write_file(iso.path("blocked"), "");
  // A plain file stands where the directory should go, so making `blocked/supervise` fails even
  // for root, which a permission bit would not ensure.
  auto blocked = supervise({"--once"}, {{"QMR_STATE_DIR", iso.path("blocked")}});
  EXPECT_EQ(blocked.code, 1);
  // rfind with position 0 tests for a prefix. The system's own reason follows it and is left open.
  EXPECT_EQ(blocked.err.rfind("qmr: cannot write the supervisor's state directory " +
                                  iso.path("blocked/supervise") + ": ",
                              0),
            0u)
      << blocked.err;
}

// Covers three fates of a lock: held by a live process named qmr it refuses the run, after SIGTERM
// it is gone, and with a holder that does not count it is replaced.
TEST_F(Supervise, TheLockRefusesALiveSupervisorAndReplacesAStaleOne) {
  make_dirs(folder());
  const std::string lock = folder() + "/lock";
  make_dirs(iso.path("named"));
  // The link lets a harmless sleep pass for a running supervisor, because the process takes its
  // name from the link.
  fs::create_symlink("/bin/sleep", iso.path("named/qmr"));
  {
    Holder live(iso.path("named/qmr"));
    write_file(lock, live.pid() + "\n");
    auto r = supervise({"--once"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qmr: another supervisor is running (pid " + live.pid() +
                         ") \u2014 stop it first, or delete " + lock + " if it is not\n");
    // The refused run must leave the other holder's lock exactly as it was.
    EXPECT_EQ(read_file(lock), live.pid() + "\n");
  }
  // Stopped from outside, a supervisor removes its own lock.
  fs::remove(lock);
  // The shell starts the supervisor itself so that `wait` can report its status: 143 is 128 plus
  // 15, SIGTERM. It polls up to 200 times 0.05 s, about 10 s, for the lock, because a signal sent
  // earlier would prove nothing about removing it. The old lock had to go first, or the loop would
  // end at once. `left` is printed only if the lock survives.
  auto stopped = iso.run(
      {"sh", "-c",
       "\"$0\" supervise --every 1000 >/dev/null & pid=$!; i=0; "
       "while [ ! -e \"$1\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
       "kill -TERM $pid; wait $pid; echo \"status $?\"; [ -e \"$1\" ] && echo left; true",
       testing::qmr_binary(), lock});
  EXPECT_EQ(stopped.out, "status 143\n") << stopped.err;

  // This process is alive too, but under the name sleep, so a live pid alone does not make a lock
  // valid.
  Holder other("/bin/sleep");
  // The contents tried are the pid of a process that is not qmr, that pid with more text after it,
  // and no number at all. The lock is written anew each round because the run before removed it.
  for (const std::string& stale : {other.pid(), other.pid() + " 1", std::string("nobody")}) {
    write_file(lock, stale);
    auto r = supervise({"--once"});
    EXPECT_EQ(r.code, 0) << stale << ": " << r.err;
    EXPECT_FALSE(fs::exists(lock)) << stale;
  }
}

// `Yes` and `yes please` do not count as asking, and `loose` is passed over for want of a
// .worktrees folder. A trailing `# every night` does no harm, and the doubled key in `damaged`
// still counts.
TEST_F(Supervise, APassVisitsProjectsThatAskForItAndSkipsADamagedMemory) {
  project("capital", "provider: git\nsupervise: Yes\n");
  project("more", "provider: git\nsupervise: yes please\n");
  project("loose", "provider: git\nsupervise: yes\n", false);
  project("nightly", "provider: git\nsupervise: yes # every night\n");
  project("damaged", "provider: git\nsupervise:supervise: yes\n");
  make_dirs(folder());
  // Well formed apart from the repeated key. Column 29 in the expected message is the closing
  // quote of the second `restarted`, whose opening quote is at column 19.
  const std::string damaged = "{\"restarted\": [], \"restarted\": []}";
  write_file(folder() + "/damaged.json", damaged);

  auto r = supervise({"--once"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Skipped projects are logged, not printed.
  EXPECT_TRUE(matches(r.out, kStamp + " - - note: [^\n]*\n")) << r.out;
  const std::string log = read_file(folder() + "/log");
  // The pattern spans the whole log, so it also proves that capital, more and loose left no line.
  // It fixes the order as well: damaged comes before nightly although nightly was made first.
  EXPECT_TRUE(matches(log, kStamp + " - - note: [^\n]*\n" +  //
                               kStamp + " damaged - skipped: its memory \\(damaged\\.json\\) could "
                                        "not be read: duplicate field `restarted` at line 1 column 29\n" +
                               kStamp + " nightly - skipped: sync failed, nothing done this time: "
                                        "[^\n]+\n"))
      << log;
  // An unreadable memory is kept byte for byte, not reset, so a person can still look at it.
  EXPECT_EQ(read_file(folder() + "/damaged.json"), damaged);
  // A project whose sync failed gets no memory file, as nothing was done for it.
  EXPECT_FALSE(fs::exists(folder() + "/nightly.json"));
}

// A project "app" on a repository with an origin, whose AGENTS.md asks for supervision,
// with a developer member made but not running, and a tools file that launches the fake
// agent.
TEST_F(Supervise, ATickStartsAMemberForAReleasedTask) {
  const std::string origin = iso.path("origin.git");
  const std::string repo = iso.path("repos/app");
  testing::init_bare(iso, origin);
  testing::init_repo(iso, repo);
  testing::commit_file(iso, repo, "AGENTS.md",
                       "# App\n\nprovider: git\nsupervise: yes\n\n## Test commands\n\n    make test\n",
                       "first");
  testing::git_in(iso, repo, {"remote", "add", "origin", origin});
  testing::git_in(iso, repo, {"push", "-q", "origin", "main"});
  // The project's name comes from the link, while the task commands below run in the repository it
  // points to; both reach the same project.
  fs::create_symlink(repo, iso.path("projects/app"));
  const std::string agent = install_fake(iso, "fake-agent", "fake-agent");
  install_fake(iso, "fake-secret-tool", "secret-tool");
  make_dirs(iso.path("keyring"));
  write_file(iso.path("tools"), "claude " + agent +
                                    " --settings {settings} --append-system-prompt-file {context} "
                                    "verified:test\n");
  // The supervisor runs as the person whose machine it is.
  const EnvChanges keyring{{"FAKE_KEYRING", iso.path("keyring")}, {"USER", "pat"}};
  // The dry run leaves the member without a window, so the window found at the end must come from
  // the tick.
  auto made = iso.qmr({"app", "developer"}, iso.root(), std::nullopt,
                      {{"FAKE_KEYRING", iso.path("keyring")}, {"QMR_DRY_RUN", "1"}});
  ASSERT_EQ(made.code, 0) << made.err;

  const EnvChanges person{{"QMR_ACTOR", "pat"}, {"FAKE_KEYRING", iso.path("keyring")}};
  auto created = iso.qmr({"task", "new", "Fix the parser", "--json"}, repo, std::nullopt, person);
  ASSERT_EQ(created.code, 0) << created.err << created.out;
  auto answer = json::parse(created.out);
  // Must stop the test here: the next line dereferences the parsed answer.
  ASSERT_TRUE(answer) << created.out;
  const std::string id = answer->find("task")->find("id")->str;
  ASSERT_EQ(iso.qmr({"task", "mark", id, "released"}, repo, std::nullopt, person).code, 0);

  auto r = supervise({"--once"}, keyring);
  EXPECT_EQ(r.code, 0) << r.err;
  // Matching the whole output means one start and nothing else, with the task's id given as the
  // reason.
  EXPECT_TRUE(matches(r.out, kStamp + " - - note: [^\n]*\n" + kStamp +
                                 " app app-developer start: work waiting: " + id + " \u2014 done\n"))
      << r.out << read_file(folder() + "/log");
  // The `=` makes tmux take the session name exactly instead of also accepting a prefix.
  auto windows = iso.run({"tmux", "list-windows", "-t", "=qmr-app", "-F", "#{window_name}"});
  EXPECT_EQ(windows.out, "DEV\n");

  auto memory = json::parse(read_file(folder() + "/app.json"));
  ASSERT_TRUE(memory);
  // Comparing the written JSON as text makes an extra member or task fail too, not just a missing
  // one.
  EXPECT_EQ(json::write(*memory->find("started_for")), "{\"app-developer\":[\"" + id + "\"]}");
  EXPECT_EQ(json::write(*memory->find("states")), "{\"" + id + "\":\"not-started\"}");
}

}  // namespace
}  // namespace qmr
