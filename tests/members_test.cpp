// Members at work, as a person and the app see them: `list` with the states the scan
// decides, `tell`, `role`, `attach`, `restart` with and without a handover, and `drop`.
// Every member runs a fake agent (tests/support/fake-member) in a window of a private
// tmux server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"
#include "tests/support/tmux_session.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::eventually;
using testing::RunResult;
using testing::write_file;

// Written without the "qmr: " prefix because two forms share it: the text form adds the prefix and
// the JSON form puts the bare sentence under "error".
const char* const kNoProjects =
    "neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) — set "
    "QMR_PROJECTS_DIR to the directory quillmere keeps its projects in";
// The leading newline makes the blank line between the table and the note.
const char* const kSizesOmitted =
    "\n(sizes omitted — du is slow on a large tree; add --size to include them)\n";

// Whole seconds since the epoch, the unit of the time in a cpu-sample file.
int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A project "app" (a link to a repository on main with an origin), a tools file with one
// row per behaviour of the fake member (QMR_TOOL picks it), and a fake keychain.
class Members : public ::testing::Test {
 protected:
  // The order matters: the bare origin must exist before the push, and main must be pushed before
  // members are made. Otherwise the first commit would be on no remote when drop counts what would
  // be lost.
  void SetUp() override {
    testing::init_bare(iso, origin);
    testing::init_repo(iso, repo);
    // The line "provider: git" keeps the project's tasks in git, so the tests that claim tasks
    // need no outside service.
    testing::commit_file(iso, repo, "AGENTS.md",
                         "# App\n\nprovider: git\n\n## Test commands\n\n    make test\n", "first");
    testing::git_in(iso, repo, {"remote", "add", "origin", origin});
    testing::git_in(iso, repo, {"push", "-q", "origin", "main"});
    fs::create_symlink(repo, project);
    const std::string fake = install_fake(iso, "fake-member", "fake-member");
    install_fake(iso, "fake-secret-tool", "secret-tool");
    install_fake(iso, "fake-gh", "gh");  // answers nothing: no pull requests
    make_dirs(keyring);
    std::string tools;
    // Writes one row per behaviour, such as "limit <fake> limit {context} {settings}
    // verified:test". The first word is what QMR_TOOL selects and the word after the program tells
    // the fake how to behave. {context} must be there, or qmr refuses the row.
    for (const char* mode : {"work", "limit", "login", "exit", "handover"})
      tools += std::string(mode) + " " + fake + " " + mode + " {context} {settings} verified:test\n";
    write_file(iso.path("tools"), tools);
  }

  // Runs qmr from the root of the isolated folder, outside any repository or worktree, so the
  // project has to come from the words alone.
  RunResult qmr(const std::vector<std::string>& words, EnvChanges extra = {}) const {
    extra.insert(extra.begin(), {"FAKE_KEYRING", keyring});
    return iso.qmr(words, iso.root(), std::nullopt, extra);
  }
  // Runs qmr inside a given folder, for commands that learn the project, and sometimes the member,
  // from where they are run.
  RunResult qmr_in(const std::string& dir, const std::vector<std::string>& words) const {
    // A person works under QMR_ACTOR; in a member's worktree the member's own id counts.
    return iso.qmr(words, dir, std::nullopt, {{"FAKE_KEYRING", keyring}, {"QMR_ACTOR", "pat"}});
  }
  RunResult tmux(const std::vector<std::string>& words) const {
    std::vector<std::string> argv{"tmux"};
    argv.insert(argv.end(), words.begin(), words.end());
    return iso.run(argv);
  }
  // The path goes through the project link, as qmr prints it, and not through the real repository.
  std::string worktree(const std::string& name) const { return project + "/.worktrees/" + name; }

  // Starts developer <suffix> running the fake member in the given behaviour, and waits
  // until it has said so in its pane.
  void start(const std::string& suffix, const std::string& mode) {
    std::vector<std::string> words{"app", "developer"};
    if (!suffix.empty()) words.push_back(suffix);
    auto r = qmr(words, {{"QMR_TOOL", mode}});
    // An ASSERT in a helper leaves the helper and not the test. After a failed start the test goes
    // on, and later failures may only follow from this one.
    ASSERT_EQ(r.code, 0) << r.err;
    // This behaviour ends at once and takes its window with it, so there is no pane to wait for.
    if (mode == "exit") return;
    // The window's name as qmr builds it: DEV alone, or DEV·2 for the suffix "2".
    const std::string label = suffix.empty() ? "DEV" : "DEV\u00B7" + suffix;
    ASSERT_TRUE(eventually([&] { return pane(label).find("fake member (" + mode) != std::string::npos; }))
        << pane(label);
  }
  // A member's worktree and files, without a window.
  void make_member(const std::string& suffix) {
    std::vector<std::string> words{"app", "developer"};
    if (!suffix.empty()) words.push_back(suffix);
    // A dry run makes the branch, the worktree and the .agents files but opens no window, which is
    // what a stopped member looks like.
    auto r = qmr(words, {{"QMR_DRY_RUN", "1"}});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  std::string pane(const std::string& label) const {
    // -J joins lines that tmux wrapped at the pane's edge. Without it a long sentence could be
    // split and a search for it would fail. The "=" signs ask for exact names of session and
    // window.
    return tmux({"capture-pane", "-p", "-J", "-t", "=qmr-app:=" + label}).out;
  }
  std::string pane_pid(const std::string& label) const {
    // tmux ends its answer with a newline. It is removed because the number is compared and also
    // written into a cpu-sample line.
    auto r = tmux({"display-message", "-p", "-t", "=qmr-app:=" + label, "#{pane_pid}"});
    std::string pid = r.out;
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }
  // A CPU sample 40 seconds old at no CPU, so that the next scan has a figure at once.
  void old_cpu_sample(const std::string& name, const std::string& label) {
    // The line holds process number, time and CPU used. The number must be that of the pane
    // running now, so the member has to be started first; a sample from an earlier process says
    // nothing about this one.
    write_file(worktree(name) + "/.agents/cpu-sample",
               pane_pid(label) + " " + std::to_string(now_seconds() - 40) + " 0\n");
  }

  // The members of `list --json`, by name.
  std::map<std::string, json::Value> list_json(EnvChanges extra = {}) const {
    auto r = qmr({"list", "app", "--json"}, std::move(extra));
    EXPECT_EQ(r.code, 0) << r.err;
    auto parsed = json::parse(r.out);
    EXPECT_TRUE(parsed) << r.out;
    std::map<std::string, json::Value> by_name;
    // The failed EXPECT is already recorded; returning an empty map avoids reading a value that
    // was not parsed.
    if (!parsed) return by_name;
    for (const auto& m : parsed->find("members")->items) by_name[m.find("name")->str] = m;
    return by_name;
  }

  // Whether the task board in git answers yet; the states that depend on held tasks
  // need it.
  bool board_answers() const {
    // Asks the board the same way the tests use it, so a board that cannot list leads to a skipped
    // test and not to a row of failures.
    return qmr_in(repo, {"task", "list", "--json"}).code == 0;
  }
  std::string new_task(const std::string& title) const {
    // Run in the main checkout as "pat", so the task is made by a person and no member holds it
    // yet.
    auto r = qmr_in(repo, {"task", "new", title, "--json"});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    auto parsed = json::parse(r.out);
    return parsed ? parsed->find("task")->find("id")->str : std::string();
  }
  void member_does(const std::string& name, const std::vector<std::string>& words) const {
    // Run in the member's worktree, where the member's own id counts. A claim made here therefore
    // belongs to the member, although QMR_ACTOR is set.
    auto r = qmr_in(worktree(name), words);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
  }

  // Must stay first: the paths below are initialised from it, in the order of declaration.
  Isolated iso;
  std::string origin = iso.path("origin.git");
  std::string repo = iso.path("repos/app");
  std::string project = iso.path("projects/app");
  std::string keyring = iso.path("keyring");
};

TEST_F(Members, ListShowsWhatEachLiveMemberIsDoing) {
  start("1", "work");
  start("2", "limit");
  start("3", "login");
  start("4", "work");
  // CPU use needs two readings. The older one is supplied for the two members expected to be
  // stuck, giving the next scan a span of about 40 seconds to work with.
  old_cpu_sample("app-developer-2", "DEV\u00B72");
  old_cpu_sample("app-developer-3", "DEV\u00B73");
  // Asked for permission after its start; the guard's refusals since then are counted.
  write_file(worktree("app-developer-4") + "/.agents/prompted", "");
  // One refusal lies long before the member's start and one long after it. Only the later one
  // counts, so "refused" is 1 and "last_refused" is its command without the quotes.
  write_file(worktree("app-developer-1") + "/.agents/refused",
             "2000-01-01T00:00:00Z Bash 'before the start'\n" +
                 std::string("2099-01-01T00:00:00Z Bash 'rm -rf x'\n"));
  // A second of quiet is silence here.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Lowers the limit to one second. The sleep of 2.1 seconds before it is longer even after
  // rounding down to whole seconds.
  const EnvChanges quiet = {{"QMR_SILENCE_SECONDS", "1"}};

  auto text = qmr({"list"}, quiet);
  EXPECT_EQ(text.code, 0) << text.err;
  // The columns are padded by characters and not by bytes: the middle dot takes two bytes in UTF-8
  // but one column, so the second column lines up with that of a plain DEV.
  EXPECT_EQ(text.out,
            "app\n"
            "  DEV\u00B71            app-developer-1          app-developer-1             —   working\n"
            "  DEV\u00B72            app-developer-2          app-developer-2             —   stuck: limit until 17:00\n"
            "  DEV\u00B73            app-developer-3          app-developer-3             —   stuck: login\n"
            "  DEV\u00B74            app-developer-4          app-developer-4             —   asking  asked for permission\n" +
                std::string(kSizesOmitted));

  auto members = list_json(quiet);
  ASSERT_EQ(members.size(), 4u);
  const json::Value& limit = members["app-developer-2"];
  std::vector<std::string> keys;
  for (const auto& m : limit.members) keys.push_back(m.key);
  // Keys come out in alphabetical order and stay present when their value is null, so a reader can
  // rely on the set. A new key has to be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "cpu", "holds", "label", "last_refused",
                                            "left_for_a_person", "name", "reason", "refused",
                                            "repo", "role", "silent_seconds", "state", "until",
                                            "window", "worktree"}));
  EXPECT_EQ(limit.find("state")->str, "stuck");
  EXPECT_EQ(limit.find("reason")->str, "limit");
  EXPECT_EQ(limit.find("until")->str, "17:00");
  EXPECT_EQ(limit.find("label")->str, "DEV\u00B72");
  EXPECT_TRUE(limit.find("window")->boolean);
  // Practically no CPU since the old sample. The figure must exist at this first look, which is
  // why the sample was written by hand.
  EXPECT_LT(limit.find("cpu")->f, 1.0);
  EXPECT_GE(limit.find("silent_seconds")->u, 1u);
  EXPECT_EQ(limit.find("worktree")->str, worktree("app-developer-2"));
  EXPECT_EQ(members["app-developer-3"].find("reason")->str, "login");
  // The limit message named a time and the login message has none, so this is null and not an
  // empty string.
  EXPECT_TRUE(members["app-developer-3"].find("until")->is_null());
  EXPECT_EQ(members["app-developer-4"].find("state")->str, "asking");
  // As quiet as the others, yet working: it holds no task and has no sample.
  // StatesThatDependOnTheTasksHeld gives such a member a task in progress and an old sample, and
  // expects it to be hung.
  const json::Value& working = members["app-developer-1"];
  EXPECT_EQ(working.find("state")->str, "working");
  EXPECT_TRUE(working.find("reason")->is_null());
  EXPECT_EQ(working.find("refused")->u, 1u);
  EXPECT_EQ(working.find("last_refused")->str, "rm -rf x");

  // A tmux that cannot be asked makes every member unknown; with no server they have no
  // window.
  write_file(iso.path("not-a-folder"), "");
  // A regular file where tmux expects a folder makes the question itself fail. "window" is then
  // null, meaning not known, which differs from the false expected below.
  auto unasked = list_json({{"TMUX_TMPDIR", iso.path("not-a-folder")}});
  EXPECT_EQ(unasked["app-developer-1"].find("state")->str, "unknown");
  EXPECT_TRUE(unasked["app-developer-1"].find("window")->is_null());
  make_dirs(iso.path("empty-tmux"));
  ::chmod(iso.path("empty-tmux").c_str(), 0700);
  // An empty folder means that no server is running. That is a definite answer, so "window" is
  // false, and without a pane there is no silence to measure.
  auto no_server = list_json({{"TMUX_TMPDIR", iso.path("empty-tmux")}});
  EXPECT_FALSE(no_server["app-developer-2"].find("window")->boolean);
  EXPECT_TRUE(no_server["app-developer-2"].find("silent_seconds")->is_null());
}

// tmux would print "DEV·1" as "DEV_1" to a client in a locale that is not UTF-8; qmr
// still finds the member's window there.
TEST_F(Members, SeenRunningInALocaleThatIsNotUtf8) {
  start("1", "work");
  const EnvChanges c_locale = {{"LC_ALL", "C"}};
  auto members = list_json(c_locale);
  ASSERT_EQ(members.count("app-developer-1"), 1u);
  EXPECT_TRUE(members["app-developer-1"].find("window")->boolean);
  // The label must be matched to the worktree and then to the window, so a dot lost on the way in
  // either direction would make this fail.
  auto tell = qmr({"tell", "app", "DEV\u00B71", "hello"}, c_locale);
  EXPECT_EQ(tell.code, 0) << tell.err;
}

TEST_F(Members, StatesThatDependOnTheTasksHeld) {
  if (!board_answers()) GTEST_SKIP() << "the task board in git does not answer yet";
  const EnvChanges quiet = {{"QMR_SILENCE_SECONDS", "1"}};
  // Four developers for four outcomes: 1 will be hung, 2 waiting, 3 stopped and 4 idle.
  start("1", "work");
  start("2", "work");
  start("3", "exit");
  make_member("4");
  const std::string hung = new_task("hangs"), paused = new_task("waits"), gone = new_task("stops");
  // A task is claimed before its state is set, as the state is changed by the member that holds
  // it.
  member_does("app-developer-1", {"task", "claim", hung});
  member_does("app-developer-1", {"task", "state", hung, "in-progress"});
  member_does("app-developer-2", {"task", "claim", paused});
  member_does("app-developer-2", {"task", "state", paused, "paused"});
  // The agent of developer 3 has ended, but its worktree and id remain, so a task can still be
  // claimed in its name. In progress with no window is what makes it stopped.
  member_does("app-developer-3", {"task", "claim", gone});
  member_does("app-developer-3", {"task", "state", gone, "in-progress"});
  old_cpu_sample("app-developer-1", "DEV\u00B71");
  old_cpu_sample("app-developer-2", "DEV\u00B72");
  // The supervisor already restarted the stopped member once for its task.
  make_dirs(iso.path("state/supervise"));
  // An entry pairs the member's name with the task's id, so the one restart is counted for this
  // task. With it on record the list reports the member as left for a person.
  write_file(iso.path("state/supervise/app.json"),
             "{\"restarted\": [\"app-developer-3 " + gone + "\"]}");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  auto members = list_json(quiet);
  EXPECT_EQ(members["app-developer-1"].find("state")->str, "stuck");
  // Silent past the limit, no CPU and a task in progress: the three together read as hung.
  EXPECT_EQ(members["app-developer-1"].find("reason")->str, "hung");
  ASSERT_EQ(members["app-developer-1"].find("holds")->items.size(), 1u);
  EXPECT_EQ(members["app-developer-1"].find("holds")->items[0].str, hung);
  // Just as quiet as developer 1, but its task is paused, so the silence is expected.
  EXPECT_EQ(members["app-developer-2"].find("state")->str, "waiting");
  EXPECT_EQ(members["app-developer-3"].find("state")->str, "stuck");
  EXPECT_EQ(members["app-developer-3"].find("reason")->str, "stopped");
  EXPECT_TRUE(members["app-developer-3"].find("left_for_a_person")->boolean);
  EXPECT_FALSE(members["app-developer-3"].find("window")->boolean);
  // No window either, like developer 3, but it holds no task and so nothing is left undone.
  EXPECT_EQ(members["app-developer-4"].find("state")->str, "idle");

  auto text = qmr({"list", "app"}, quiet);
  EXPECT_NE(text.out.find("   stuck: stopped (restarted once; left for a person)\n"), std::string::npos)
      << text.out;

  // Nothing remembered: the list reads the board's logs as often as one task list does,
  // not once per member.
  const std::string runs = iso.path("git-runs");
  write_file(iso.fake_bin() + "/git",
             "#!/bin/sh\necho \"$*\" >>" + runs + "\nexec /usr/bin/git \"$@\"\n");
  ::chmod((iso.fake_bin() + "/git").c_str(), 0755);
  // Nothing can be created below /dev/null, so no answer from an earlier run is found and none is
  // kept for the next. Each count starts cold.
  const EnvChanges cold = {{"XDG_CACHE_HOME", "/dev/null/cache"}};
  // Counts the history walks logged so far and deletes the log, so that each call covers just the
  // commands since the one before.
  auto log_reads = [&] {
    std::string logged = read_file(runs);
    fs::remove(runs);
    // The walks of the logs' histories.
    std::size_t n = 0;
    // Counts every occurrence, not just the first in the text. Stepping by one after a hit keeps
    // find() from returning the same place again.
    for (const char* walk : {" log --", " rev-list "})
      for (std::size_t at = 0; (at = logged.find(walk, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The yardstick: one cold task list in the main checkout. Its count is measured and not written
  // down as a number, so the test survives a change in how the board is read.
  ASSERT_EQ(iso.qmr({"task", "list", "--json"}, repo, std::nullopt,
                    {{"FAKE_KEYRING", keyring}, {"QMR_ACTOR", "pat"}, cold[0]})
                .code,
            0);
  const std::size_t one_read = log_reads();
  // Guards the comparison at the end. If the search words no longer matched, both counts would be
  // zero and equal, proving nothing.
  ASSERT_GT(one_read, 0u);
  EXPECT_EQ(list_json(cold)["app-developer-1"].find("holds")->items[0].str, hung);
  // Four members were listed for the price of one read. A read per member would give a multiple of
  // the yardstick.
  EXPECT_EQ(log_reads(), one_read);
}

TEST_F(Members, ListReadsNoRoleFileOutOfTheProject) {
  // A clone can track a worktree whose role is a link to a file that never ends, or to one
  // outside the project: neither is a member, and the list still answers.
  for (const char* name : {"endless", "out"}) make_dirs(repo + "/.worktrees/" + name + "/.agents");
  // A link to a file under /proc whose reading goes on practically without end. If the list opened
  // it and read to the end, this test would hang instead of failing.
  fs::create_symlink("/proc/self/pagemap", repo + "/.worktrees/endless/.agents/ROLE");
  write_file(iso.path("role"), "developer\n");
  // The target holds a valid role name, so the member is turned away for where the link leads and
  // not for what the file says.
  fs::create_symlink(iso.path("role"), repo + "/.worktrees/out/.agents/ROLE");
  auto r = qmr({"list", "app", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("\"role\":\"developer\""), std::string::npos) << r.out;
}

TEST_F(Members, ListWordsAndErrors) {
  const std::string projects = iso.path("projects");
  // Comes before any member is made. An empty list is a success with a sentence in the text form
  // and an empty array in JSON.
  auto empty = qmr({"list"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "no worktrees under " + projects + "\n");
  // The switch may come before or after the project's name.
  auto named = qmr({"list", "--json", "app"});
  EXPECT_EQ(named.out, "{\"members\":[]}\n");
  EXPECT_EQ(qmr({"list", "app"}).out, "no worktrees under " + projects + "/app\n");

  make_member("");
  // The later word names the project; an empty one lists every project.
  auto later = qmr({"list", "app", "nope"});
  EXPECT_EQ(later.code, 1);
  EXPECT_EQ(later.err, "qmr: " + projects + "/nope is not a git repository\n");
  auto later_json = qmr({"list", "app", "nope", "--json", "--size"});
  EXPECT_EQ(later_json.code, 1);
  // The list reports its errors as JSON on stdout, with stderr empty. This differs from
  // --refusals-json, which writes to stderr. The path is given a second time in params for a
  // program to use.
  EXPECT_EQ(later_json.out, "{\"code\":\"list-not-a-repository\",\"error\":\"" + projects +
                                "/nope is not a git repository\",\"params\":{\"path\":\"" +
                                projects + "/nope\"}}\n");
  EXPECT_EQ(later_json.err, "");
  // The global switch does not change the list's own forms.
  EXPECT_EQ(qmr({"--refusals-json", "list", "nope"}).err,
            "qmr: " + projects + "/nope is not a git repository\n");

  // The empty word after "app" takes its place and means every project, so the output starts with
  // the project's name again.
  auto all = qmr({"list", "app", "", "--size"});
  EXPECT_EQ(all.code, 0);
  // Compares the beginning only, because the size that follows depends on the file system.
  EXPECT_TRUE(all.out.starts_with("app\n  DEV              app-developer            app-developer"))
      << all.out;
  EXPECT_EQ(all.out.find("sizes omitted"), std::string::npos);
  // Sizes belong to the text form; in JSON the switch changes nothing.
  EXPECT_EQ(qmr({"list", "--json", "--size"}).out, qmr({"list", "--json"}).out);

  // These words are refused by their form, before a path is built from them. "a/b" and ".." would
  // otherwise lead out of the projects folder or deeper into it.
  for (const char* word : {"-x", "..", "a/b"}) {
    auto r = qmr({"list", word});
    EXPECT_EQ(r.code, 1) << word;
    EXPECT_EQ(r.err, "qmr: '" + std::string(word) +
                         "' is not a project name — a project is one entry of the projects "
                         "directory: no '/', not '.' or '..', not beginning with '-'\n");
    auto j = qmr({"list", word, "--json"});
    EXPECT_EQ(j.out, "{\"code\":\"refused\",\"error\":\"'" + std::string(word) +
                         "' is not a project name — a project is one entry of the projects "
                         "directory: no '/', not '.' or '..', not beginning with '-'\","
                         "\"params\":{}}\n");
  }

  const EnvChanges nowhere = {{"QMR_PROJECTS_DIR", kUnsetEnv}, {"HOME", kUnsetEnv},
                              {"XDG_DATA_HOME", kUnsetEnv}};
  auto none = qmr({"list"}, nowhere);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "qmr: " + std::string(kNoProjects) + "\n");
  auto none_json = qmr({"list", "--json"}, nowhere);
  EXPECT_EQ(none_json.code, 1);
  // This error has a sentence alone, without "code" or "params", unlike the two JSON errors above.
  EXPECT_EQ(none_json.out, "{\"error\":\"" + std::string(kNoProjects) + "\"}\n");
}

TEST_F(Members, TellTypesIntoTheRunningMember) {
  start("", "work");
  // The words are joined by one space each, the two spaces inside "look  at" are kept and the
  // newlines at the end are dropped. The member should read "please look  at #7".
  auto one = qmr({"tell", "app", "DEV", "please", "look  at", "#7\n\n"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "told DEV in app\n");
  EXPECT_TRUE(eventually([&] { return pane("DEV").find("got: please look  at #7\n") != std::string::npos; }))
      << pane("DEV");

  // Addresses the member by folder name this time. The inner newline is kept, so the fake reads
  // two separate lines.
  auto several = qmr({"tell", "app", "app-developer", "first line\nsecond line"});
  EXPECT_EQ(several.code, 0) << several.err;
  EXPECT_TRUE(eventually([&] {
    const std::string text = pane("DEV");
    return text.find("got: first line\n") != std::string::npos &&
           text.find("got: second line\n") != std::string::npos;
  })) << pane("DEV");
  EXPECT_EQ(tmux({"list-buffers"}).out, "");  // the paste buffer went with the paste

  make_member("2");
  auto stopped = qmr({"--refusals-json", "tell", "app", "DEV\u00B72", "hello"});
  EXPECT_EQ(stopped.code, 1);
  // The advice splits the folder name back into project, role and suffix, so app-developer-2 gives
  // a command that can be typed as it stands.
  EXPECT_EQ(stopped.err,
            "{\"refusal\":{\"code\":\"tell-not-running\",\"params\":{\"label\":\"DEV\u00B72\","
            "\"repo\":\"app\"},\"text\":\"qmr: DEV\u00B72 in app is not running, so nothing would "
            "read this — start it with `qmr app developer 2`\"}}\n");

  auto unknown = qmr({"tell", "app", "REV", "hello"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "qmr: no worktree named 'REV' in app — see `qmr list app`\n");

  // Another folder whose label is DEV too: the label no longer says which.
  make_dirs(worktree("zz-copy") + "/.agents");
  // A plain folder with a ROLE file is enough to be listed. It is not a git worktree of its own,
  // so git answers for the repository around it, which is why its branch below is main.
  write_file(worktree("zz-copy") + "/.agents/ROLE", "developer\n");
  auto ambiguous = qmr({"tell", "app", "DEV", "hello"});
  EXPECT_EQ(ambiguous.code, 1);
  EXPECT_EQ(ambiguous.err,
            "qmr: \"DEV\" matches more than one worktree in app:\n\n"
            "  DEV   app-developer            app-developer\n"
            "  DEV   zz-copy                  main\n"
            "\nUse the directory name to say which one:\n  qmr tell app app-developer\n");
  auto ambiguous_json = qmr({"--refusals-json", "tell", "app", "DEV", "hello"});
  // The same text on one line: each newline of the plain form has become a space, which explains
  // the runs of spaces. The code and the label let a program offer the choice itself.
  EXPECT_EQ(ambiguous_json.err,
            "{\"refusal\":{\"code\":\"worktree-ambiguous\",\"params\":{\"label\":\"DEV\","
            "\"repo\":\"app\"},\"text\":\"qmr: \\\"DEV\\\" matches more than one worktree in app:  "
            "  DEV   app-developer            app-developer   DEV   zz-copy                  main  "
            "Use the directory name to say which one:   qmr tell app app-developer\"}}\n");
  // The folder name wins over a label.
  EXPECT_EQ(qmr({"tell", "app", "app-developer", "again"}).code, 0);

  // A bad project word, a member word that looks like a switch, and one that would lead to the
  // parent folder. The message differs, so just its quoted beginning is checked.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"tell", "../x", "DEV", "hi"}, {"tell", "app", "-DEV", "hi"}, {"tell", "app", "..", "hi"}}) {
    auto r = qmr(words);
    EXPECT_EQ(r.code, 1) << words[1] << words[2];
    EXPECT_NE(r.err.find("qmr: '"), std::string::npos);
  }
  auto usage = qmr({"tell", "app", "DEV"});
  // Missing text is wrong usage, code 2, and the reason is followed by further lines that are not
  // compared.
  EXPECT_EQ(usage.code, 2);
  EXPECT_TRUE(usage.err.starts_with("qmr: no text given\n"));
}

TEST_F(Members, RoleAndAttach) {
  auto builtin = qmr({"role", "developer"});
  EXPECT_EQ(builtin.code, 0);
  EXPECT_TRUE(builtin.out.starts_with("# Role: developer\n")) << builtin.out;

  make_dirs(iso.path("roles"));
  // Windows line ends go in and plain newlines come out, so a role file edited on either system
  // gives the member the same text.
  write_file(iso.path("roles/qa.md"), "# QA\r\nline\r\n");
  write_file(iso.path("roles/developer.md"), "# Mine\n");
  // A second file for the same role. Its text is expected directly after that of developer.md, and
  // the built-in developer text does not appear at all.
  write_file(iso.path("roles/developer.working.md"), "working\n");
  const EnvChanges roles = {{"QMR_ROLES_DIR", iso.path("roles")}};
  EXPECT_EQ(qmr({"role", "qa"}, roles).out, "# QA\nline\n");
  EXPECT_EQ(qmr({"role", "developer"}, roles).out, "# Mine\nworking\n");
  auto missing = qmr({"--refusals-json", "role", "reviewer"}, roles);
  EXPECT_EQ(missing.code, 1);
  // Stays plain text even with --refusals-json: `role` does not use the JSON form, while `attach`
  // below does.
  EXPECT_EQ(missing.err, "qmr: no role file for 'reviewer' — see " + iso.path("roles") + "\n");
  auto bad = qmr({"--refusals-json", "role", "Dev"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "qmr: 'Dev' is not a role name (lowercase letters, digits, - and _)\n");

  auto no_session = qmr({"attach", "nowhere"});
  EXPECT_EQ(no_session.code, 1);
  EXPECT_EQ(no_session.err, "qmr: no session for 'nowhere' — start one with: qmr nowhere developer\n");
  make_dirs(iso.path("only"));
  // The search path is an empty folder. No session "app" exists either, so the answer also shows
  // that tmux is looked for before the session.
  auto no_tmux = qmr({"--refusals-json", "attach", "app"}, {{"PATH", iso.path("only")}});
  EXPECT_EQ(no_tmux.code, 1);
  EXPECT_EQ(no_tmux.err,
            "{\"refusal\":{\"code\":\"start-tmux-missing\",\"params\":{},\"text\":\"qmr: tmux is "
            "not installed — quillmere uses it so sessions outlive the device looking at "
            "them\"}}\n");
}

TEST_F(Members, RestartWithAHandover) {
  start("", "handover");
  const std::string before = pane_pid("DEV");
  // The replacement runs another behaviour than the member it replaces, so its greeting in the
  // pane proves that a new agent came up. The timeout bounds the wait for the handover, in
  // seconds.
  auto r = qmr({"restart", "app", "DEV"}, {{"QMR_TOOL", "work"}, {"QMR_HANDOFF_TIMEOUT", "15"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "asking DEV in app to hand over\n"
            "received a handover from DEV in app\n"
            "restarted DEV in app\n");
  EXPECT_TRUE(eventually([&] { return pane("DEV").find("fake member (work)") != std::string::npos; }))
      << pane("DEV");
  // A different process in a window of the same name: the agent was really replaced.
  EXPECT_NE(pane_pid("DEV"), before);
  // With remain-on-exit on, a pane stays open after its program ends. If a restart left it on, a
  // member that exits later would keep a dead window and still look present.
  EXPECT_EQ(tmux({"show-window-options", "-v", "-t", "=qmr-app:=DEV", "remain-on-exit"}).out, "off\n");

  const std::string agents = worktree("app-developer") + "/.agents";
  const std::string context = read_file(agents + "/context.md");
  EXPECT_TRUE(context.starts_with("# Every role\n"));
  // The context has a fixed order: the role text, then the state qmr collected itself, then the
  // handover. The state is marked as collected so that the new agent can tell it from its
  // predecessor's claims.
  EXPECT_NE(context.find("\n\n## State (collected by qmr, not reported by the session)\n\nrole:          developer\n"
                         "worktree:      app-developer\nbranch:        app-developer\n"),
            std::string::npos)
      << context;
  // The predecessor's words come last and are indented by four spaces, which makes Markdown show
  // them as quoted text. A heading inside them cannot pass for a section of the instructions.
  EXPECT_TRUE(context.ends_with("\n\n## Handover from your predecessor\n\n"
                                "    Working on:   the fake task\n    Not checked:  anything\n"))
      << context;
}

TEST_F(Members, RestartThatGetsNoHandoverRestartsNothing) {
  start("", "work");
  const std::string before = pane_pid("DEV");
  // This behaviour reads its input but never writes a handover, so the one second runs out.
  auto r = qmr({"--refusals-json", "restart", "app", "app-developer"}, {{"QMR_HANDOFF_TIMEOUT", "1"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "asking DEV in app to hand over\n");
  // Two lines of different kinds: what happened is plain text, and the refusal in JSON holds just
  // the way out. A program reading stderr has to take the JSON line and allow for the one before
  // it.
  EXPECT_EQ(r.err,
            "qmr: DEV in app did not hand over within 1s — its state would be lost, so nothing "
            "was restarted.\n"
            "{\"refusal\":{\"code\":\"handover-missed\",\"params\":{\"label\":\"DEV\",\"repo\":\"app\"},"
            "\"text\":\"qmr: to replace it anyway, losing its state: qmr restart app DEV --fresh\"}}\n");
  // The old agent is still the one running; a missed handover costs the member nothing.
  EXPECT_EQ(pane_pid("DEV"), before);
  EXPECT_EQ(tmux({"show-window-options", "-v", "-t", "=qmr-app:=DEV", "remain-on-exit"}).out, "off\n");
  EXPECT_TRUE(eventually([&] {
    // The request did reach the pane, so the timeout came from the member's silence and not from a
    // message that was never typed.
    return pane("DEV").find("got: Please hand over now: write .agents/handoff.md as described in "
                            "your instructions, then exit.") != std::string::npos;
  })) << pane("DEV");

  // --fresh, before the repository word: no handover is asked for.
  auto fresh = qmr({"restart", "--fresh", "app", "DEV"}, {{"QMR_TOOL", "login"}});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "restarting DEV in app without a handover (--fresh)\nrestarted DEV in app\n");
  EXPECT_TRUE(eventually([&] { return pane("DEV").find("fake member (login)") != std::string::npos; }));
  // The old handover section must not be carried along: a fresh agent gets no word from a
  // predecessor.
  EXPECT_EQ(read_file(worktree("app-developer") + "/.agents/context.md").find("## Handover"),
            std::string::npos);

  make_member("2");
  auto not_running = qmr({"restart", "app", "DEV\u00B72"});
  EXPECT_EQ(not_running.code, 1);
  EXPECT_EQ(not_running.err, "qmr: no running session for DEV\u00B72 in app — see `qmr list app`\n");
  auto no_repo = qmr({"restart", "--fresh", "../app", "DEV"});
  EXPECT_EQ(no_repo.code, 1);
  // Without a project and a member nothing can be restarted: wrong usage, code 2, where the bad
  // project name above is a refusal with 1.
  EXPECT_EQ(qmr({"restart", "--fresh"}).code, 2);
}

TEST_F(Members, RestartAllSkipsUncommittedWork) {
  start("1", "handover");
  start("2", "work");
  // One untracked file is enough to count as uncommitted work and to have this member skipped.
  write_file(worktree("app-developer-2") + "/notes.txt", "mine\n");
  // Handovers are asked for although --fresh is given, as the output shows. The worst case it
  // announces is two sessions times 15 seconds, 30 in all.
  auto r = qmr({"restart", "--all", "--fresh"}, {{"QMR_TOOL", "handover"}, {"QMR_HANDOFF_TIMEOUT", "15"}});
  // A skipped member makes the run exit with 1 even though the other restart succeeded, so a
  // script notices that not everything was done.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out,
            "restarting up to 2 running session(s), one at a time — worst case 30s if every one "
            "times out waiting for a handover (15s each, QMR_HANDOFF_TIMEOUT)\n"
            "asking DEV\u00B71 in app to hand over\n"
            "received a handover from DEV\u00B71 in app\n"
            "restarted DEV\u00B71 in app\n"
            "skipping DEV\u00B72 in app — uncommitted changes, commit or discard them first\n"
            "\n"
            "restarted 1, skipped 1\n");
  EXPECT_TRUE(eventually([&] {
    return pane("DEV\u00B71").find("fake member (handover)") != std::string::npos;
  })) << pane("DEV\u00B71");

  // A tools row that could never give a member its role stops the whole run at the first
  // member, without a summary.
  fs::remove(worktree("app-developer-2") + "/notes.txt");
  // The row lacks {context}, so an agent started from it would never see its role.
  write_file(iso.path("tools"), "broken " + iso.fake_bin() + "/fake-member work verified:x\n");
  auto stop = qmr({"restart", "--all"}, {{"QMR_TOOL", "broken"}, {"QMR_HANDOFF_TIMEOUT", "15"}});
  EXPECT_EQ(stop.code, 1);
  // The handover is received before the row is found wanting, so the output ends after it.
  // Developer 2 is not even asked, although its stray file is gone.
  EXPECT_EQ(stop.out,
            "restarting up to 2 running session(s), one at a time — worst case 30s if every one "
            "times out waiting for a handover (15s each, QMR_HANDOFF_TIMEOUT)\n"
            "asking DEV\u00B71 in app to hand over\n"
            "received a handover from DEV\u00B71 in app\n");
  EXPECT_EQ(stop.err, "qmr: " + iso.path("tools") +
                          ":1: 'broken' has no {context} in its launch command — it would start "
                          "and never receive its role. Fix the line (see docs/tools.md) or "
                          "remove it.\n");
  // The window is left as every other refusal leaves it: closing when its pane ends.
  EXPECT_EQ(tmux({"show-window-options", "-v", "-t", "=qmr-app:=DEV\u00B71", "remain-on-exit"}).out, "off\n");
}

TEST_F(Members, DropRefusesWhatWouldBeLost) {
  start("", "work");
  const std::string wt = worktree("app-developer");
  write_file(wt + "/notes.txt", "mine\n");
  auto uncommitted = qmr({"--refusals-json", "drop", "app", "DEV"});
  EXPECT_EQ(uncommitted.code, 1);
  // The window is open as well at this point, but uncommitted files are reported first: they are
  // the one thing that could not be recovered afterwards.
  EXPECT_EQ(uncommitted.err,
            "{\"refusal\":{\"code\":\"drop-uncommitted\",\"params\":{\"count\":\"1\",\"label\":\"DEV\"},"
            "\"text\":\"qmr: DEV has 1 uncommitted file — commit or discard it, or pass "
            "--force\"}}\n");

  // Committing clears the first obstacle and brings up the next: the commit exists on this branch
  // alone.
  testing::git_in(iso, wt, {"add", "notes.txt"});
  testing::git_in(iso, wt, {"commit", "-q", "-m", "notes"});
  auto unpushed = qmr({"drop", "app", "app-developer"});
  EXPECT_EQ(unpushed.code, 1);
  // The message repeats the word the person used, here the folder name, where the other refusals
  // say DEV. It also says what --force would and would not destroy.
  EXPECT_EQ(unpushed.err,
            "qmr: app-developer has 1 commit on app-developer not on any remote — push it, "
            "or pass --force (the branch and its commits survive removal; only uncommitted files "
            "would be lost)\n");

  // With the commit on the origin, the open window is the last obstacle left. It has been there
  // since the start and shows only now, which pins the order of the three checks.
  testing::git_in(iso, wt, {"push", "-q", "origin", "app-developer"});
  auto open = qmr({"drop", "app", "DEV"});
  EXPECT_EQ(open.code, 1);
  EXPECT_EQ(open.err,
            "qmr: DEV has a tmux window open in session qmr-app — close it first, or pass --force\n");
  EXPECT_TRUE(fs::exists(wt));

  // A reviewer's examine checkout beside it goes too.
  testing::git_in(iso, repo, {"worktree", "add", "-q", "--detach", wt + ".examine", "main"});
  auto forced = qmr({"drop", "app", "DEV", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // The amount freed varies from one machine to another, so the line is checked up to that point
  // and the output again from its end.
  EXPECT_TRUE(forced.out.starts_with("removed DEV (" + wt + ") — freed ")) << forced.out;
  EXPECT_TRUE(forced.out.ends_with("\nremoved its examine checkout (" + wt + ".examine)\n"));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(fs::exists(wt + ".examine"));
  // This was the session's last window, so tmux ended the session with it and has nothing to list
  // on stdout.
  EXPECT_EQ(tmux({"list-windows", "-t", "=qmr-app", "-F", "#{window_name}"}).out, "");
  // The branch and its commits stay.
  EXPECT_EQ(testing::git_text(iso, repo, {"log", "-1", "--format=%s", "app-developer"}), "notes");

  auto again = qmr({"drop", "app", "DEV"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "qmr: no worktree named 'DEV' in app — see `qmr list app`\n");

  // Nothing to lose, no window: removed without --force, and du may be missing.
  make_member("2");
  make_dirs(iso.path("only"));
  // git, tmux and sh are enough to drop a member. du is left out on purpose, and the size then
  // becomes "an unknown amount" instead of an error.
  for (const char* tool : {"git", "tmux", "sh"})
    fs::create_symlink("/usr/bin/" + std::string(tool), iso.path("only/") + tool);
  auto clean = qmr({"drop", "app", "app-developer-2"}, {{"PATH", iso.path("only")}});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "removed app-developer-2 (" + worktree("app-developer-2") +
                           ") — freed an unknown amount\n");

  for (const auto& words : std::vector<std::vector<std::string>>{{"drop", "..", "DEV"},
                                                                  {"drop", "app", "a/b"}}) {
    auto r = qmr(words);
    EXPECT_EQ(r.code, 1);
  }
  // The switch is not counted as a word, so the member's name is missing and this is wrong usage.
  EXPECT_EQ(qmr({"drop", "--force", "app"}).code, 2);
}

// What the person committed on the trunk and never pushed (as `qmr init --commit` does)
// is in every member branch made after it, and is not the member's work: it outlives the
// worktree on the trunk. Only what the member's branch alone holds keeps it.
TEST_F(Members, DropCountsOnlyWhatTheBranchAloneHolds) {
  // Committed on main after SetUp pushed it, so this commit is on no remote. It must come before
  // the members are made, or their branches would not contain it.
  testing::commit_file(iso, repo, "AGENTS.md",
                       "# App\n\nprovider: git\ntrunk: main\n\n## Test commands\n\n    make test\n",
                       "the person's rules");
  make_member("");
  make_member("2");
  const std::string own = worktree("app-developer-2");
  // Confirms the starting point: the branch does contain the unpushed commit. Without this the
  // successful drop below could pass for the wrong reason.
  EXPECT_EQ(testing::git_text(iso, own, {"log", "-1", "--format=%s"}), "the person's rules");

  // Succeeds without --force although the branch has a commit that no remote holds, because main
  // holds it too.
  auto dropped = qmr({"drop", "app", "DEV"});
  EXPECT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_FALSE(fs::exists(worktree("app-developer")));

  write_file(own + "/one.txt", "1\n");
  testing::git_in(iso, own, {"add", "one.txt"});
  testing::git_in(iso, own, {"commit", "-q", "-m", "one"});
  auto one = qmr({"--refusals-json", "drop", "app", "DEV\u00B72"});
  EXPECT_EQ(one.code, 1);
  // The branch has two commits unknown to the origin, the person's and the member's, and the count
  // is 1: the one from the trunk is left out.
  EXPECT_NE(one.err.find("\"code\":\"drop-unpushed\",\"params\":{\"count\":\"1\",\"label\":\"DEV\u00B72\"}"),
            std::string::npos)
      << one.err;
  EXPECT_NE(one.err.find("has 1 commit on app-developer-2 not on any remote"), std::string::npos) << one.err;

  write_file(own + "/two.txt", "2\n");
  testing::git_in(iso, own, {"add", "two.txt"});
  testing::git_in(iso, own, {"commit", "-q", "-m", "two"});
  auto two = qmr({"drop", "app", "DEV\u00B72"});
  EXPECT_EQ(two.code, 1);
  // A second commit gives 2 and not 3. It also checks the plural in the message.
  EXPECT_NE(two.err.find("has 2 commits on app-developer-2 not on any remote"), std::string::npos) << two.err;

  // Once the trunk holds them, nothing would be lost.
  testing::git_in(iso, repo, {"merge", "-q", "--ff-only", "app-developer-2"});
  auto merged = qmr({"drop", "app", "DEV\u00B72"});
  EXPECT_EQ(merged.code, 0) << merged.err;
}

}  // namespace
}  // namespace qmr
