// The built qmr carrying a change over a board kept in git: a developer offers it, a
// reviewer examines and judges it, the maintainer looks at it and puts it into the trunk;
// and every actor's log travelling to and from origin, never forced.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/coded.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::RunResult;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

// Every time text made now reads "<now>".
std::string timeless(const std::string& text) {
  static const std::regex now("2[0-9]{3}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  return std::regex_replace(text, now, "<now>");
}

std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) {
    ADD_FAILURE() << pattern << " not in " << text;
    return "";
  }
  return m[1];
}

class TaskReview : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(iso_.path("p"));
    make_dirs(iso_.path("keyring"));
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    project_ = fs::canonical(iso_.path("p")).string();
    git({"init", "-q", "-b", "main"});
    write_file(project_ + "/AGENTS.md", "provider: git\ntrunk: main\n");
    make_dirs(project_ + "/src");
    write_file(project_ + "/src/a.txt", "one\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "start"});
    // As a member start leaves it: the members' folders are no work of the trunk's.
    write_file(project_ + "/.git/info/exclude", ".worktrees/\n.agents/\n");
    dev_ = worktree("p-developer", "developer");
    rev_ = worktree("p-reviewer", "reviewer");
    mnt_ = worktree("p-maintainer", "maintainer");
  }

  std::string git(const std::vector<std::string>& args, const std::string& dir = "",
                  const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"git", "-C", dir.empty() ? project_ : dir};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = iso_.run(argv, std::nullopt, input, {{"GIT_AUTHOR_NAME", "t"},
                                                       {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                       {"GIT_COMMITTER_NAME", "t"},
                                                       {"GIT_COMMITTER_EMAIL", "t@example.com"}});
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string worktree(const std::string& name, const std::string& role) {
    std::string dir = project_ + "/.worktrees/" + name;
    git({"worktree", "add", "-q", "-b", name, dir});
    make_dirs(dir + "/.agents");
    write_file(dir + "/.agents/ROLE", role + "\n");
    return dir;
  }

  // A bare origin holding main; every checkout of the project shares the remote.
  void add_origin() {
    origin_ = iso_.path("origin.git");
    make_dirs(origin_);
    git({"init", "-q", "--bare"}, origin_);
    git({"remote", "add", "origin", origin_});
    git({"push", "-q", "origin", "main"});
  }

  RunResult task(std::vector<std::string> args, const std::string& cwd, EnvChanges extra = {}) {
    args.insert(args.begin(), "task");
    extra.insert(extra.begin(), {"FAKE_KEYRING", iso_.path("keyring")});
    return iso_.qmr(args, cwd, std::nullopt, extra);
  }
  RunResult ann(std::vector<std::string> args, const std::string& cwd = "") {
    return task(std::move(args), cwd.empty() ? project_ : cwd, {{"QMR_ACTOR", "ann"}});
  }
  // A run that must succeed; its standard output.
  std::string ok(const RunResult& r) {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.out;
  }

  std::string new_task(const std::string& title) {
    return first_match(ok(ann({"new", title, "--json"})), "\"id\":\"([a-z2-7]{8})\"");
  }
  // Commits the files on the checkout's own branch; the new commit's id.
  std::string commit_files(const std::string& dir,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) {
      write_file(dir + "/" + name, content);
      git({"add", "--", name}, dir);
    }
    git({"commit", "-q", "-m", "change"}, dir);
    return git({"rev-parse", "HEAD"}, dir);
  }
  std::string offer(const std::string& id, const std::string& commit,
                    const std::string& branch = "p-developer") {
    return first_match(
        ok(task({"submit", id, "--branch", branch, "--commit", commit, "--json"}, dev_)),
        "\"request\":\"([a-z2-7]{8})\"");
  }
  void approve(const std::string& request) {
    EXPECT_EQ(ok(task({"verdict", request, "approved"}, rev_)), "request " + request + ": approved\n");
  }
  std::string member_id(const std::string& dir) {
    std::string out = ok(task({"who"}, dir));
    return out.substr(0, out.find(' '));
  }
  // The id a checkout's person sessions write the board under.
  std::string person_id(const std::string& dir) {
    std::string id = read_file(dir + "/.git/qmr-actor-person");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  // The last line of the event log of the actor.
  std::string last_event(const std::string& actor) {
    std::string chunk = git({"cat-file", "blob", "refs/qmr/log/" + actor + ":events-0001.jsonl"});
    return chunk.substr(chunk.rfind('\n') + 1);
  }

  Isolated iso_;
  std::string project_, dev_, rev_, mnt_, origin_;
};

void expect_refusal(const RunResult& r, const std::string& err, const std::string& what = "") {
  EXPECT_EQ(r.code, 1) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(timeless(r.err), "qmr: " + err + "\n") << what;
}

// The whole road with origin: offer, the verdicts nobody may give, examine, diff, and the
// maintainer's integration, which pushes the trunk and leaves the main checkout alone.
TEST_F(TaskReview, FromOfferToTrunkThroughOrigin) {
  add_origin();
  // Another computer, cloned before the change was pushed.
  const std::string other = iso_.path("other");
  git({"clone", "-q", origin_, other}, iso_.root());
  const std::string id = new_task("Fix the parser");
  const std::string dev = member_id(dev_), rev = member_id(rev_);
  const std::string commit = commit_files(dev_, {{"src/a.txt", "one\ntwo\n"}});
  git({"push", "-q", "origin", "p-developer"}, dev_);

  EXPECT_EQ(ok(task({"record", id, "--branch", "p-developer", "--commit", "HEAD"}, dev_)),
            "task " + id + ": p-developer @ " + commit +
                " is written down \u2014 nobody has been asked to check it\n");
  RunResult submitted = task({"submit", id, "--branch", "p-developer", "--commit", commit,
                              "--ask", rev + " (reviewer)"},
                             dev_);
  const std::string request = first_match(ok(submitted), "\\(request ([a-z2-7]{8})\\)");
  EXPECT_EQ(submitted.out, "task " + id + ": p-developer @ " + commit +
                               " is waiting to be checked (request " + request + ")\n");
  // The request is the "change-submitted" event itself.
  const std::string offered = last_event(dev);
  EXPECT_EQ(offered.rfind("{\"v\":1,\"id\":\"" + request + "\",\"kind\":\"change-submitted\"", 0), 0u)
      << offered;
  EXPECT_NE(offered.find("\"asked_of\":\"" + rev + "\",\"asked_of_role\":\"reviewer\""),
            std::string::npos) << offered;
  EXPECT_EQ(ok(task({"requests", id, "--json"}, rev_)),
            "{\"id\":\"" + id + "\",\"requests\":[{\"id\":\"" + request + "\",\"task\":\"" + id +
                "\",\"change\":{\"branch\":\"p-developer\",\"commit\":\"" + commit +
                "\",\"summary\":\"Fix the parser\"},\"asked_of\":{\"id\":\"" + rev +
                "\",\"kind\":\"member\",\"role\":\"reviewer\"}}]}\n");
  EXPECT_EQ(ok(task({"standing", request}, mnt_)),
            "request " + request + ": nothing has answered it yet\n");
  // Each actor publishes its own log.
  EXPECT_EQ(ok(ann({"sync"})), "synced: pushed 1, fetched 0\n");
  EXPECT_EQ(ok(task({"sync"}, dev_)), "synced: pushed 1, fetched 0\n");
  EXPECT_EQ(ok(task({"sync"}, other, {{"QMR_ACTOR", "zoe"}})), "synced: pushed 0, fetched 2\n");
  EXPECT_EQ(ok(task({"fetch", request}, other, {{"QMR_ACTOR", "zoe"}})),
            "request " + request + ": " + commit + " is here as refs/changes/" + request + "\n");

  // Verdicts that may not be written.
  RunResult own = task({"verdict", request, "approved", "--json"}, dev_);
  EXPECT_EQ(own.code, 1);
  EXPECT_EQ(own.out, "{\"error\":\"the change offered as request " + request +
                         " is your own \u2014 a verdict on it has to come from another member, "
                         "and asking again will not change that\",\"code\":\"task-not-your-own\","
                         "\"params\":{\"request\":\"" + request + "\"}}\n");
  expect_refusal(ann({"verdict", request, "approved"}),
                 "refused: the change offered as request " + request +
                     " was made on this computer, and a session in no role does not check work "
                     "done here \u2014 record the verdict from a worktree that has a role, or from "
                     "another computer");
  std::string old = worktree("p-reviewer-old", "reviewer");
  write_file(git({"rev-parse", "--absolute-git-dir"}, old) + "/qmr-actor-reviewer",
             "unknown-reviewer-aaaaaaaa\n");
  expect_refusal(task({"verdict", request, "approved"}, old),
                 "refused: this session's id was minted before an id named the machine it is on, "
                 "so nothing here can tell it from another session on this computer \u2014 it "
                 "cannot record the verdict on request " + request +
                     ". Delete 'qmr-actor-reviewer' in the directory 'git rev-parse "
                     "--absolute-git-dir' names in this checkout and run the command again: the "
                     "id that replaces it names this machine.");
  EXPECT_EQ(git({"for-each-ref", "refs/qmr/log/unknown-reviewer-aaaaaaaa"}), "");

  // The reviewer brings the change over and examines it beside its worktree.
  EXPECT_EQ(ok(task({"fetch", request}, rev_)),
            "request " + request + ": " + commit + " was already here, and is now refs/changes/" +
                request + "\n");
  EXPECT_EQ(git({"rev-parse", "refs/changes/" + request}), commit);
  const std::string examine = project_ + "/.worktrees/p-reviewer.examine";
  EXPECT_EQ(ok(task({"examine", request, "--json"}, rev_)),
            "{\"examine\":{\"path\":\"" + examine + "\",\"commit\":\"" + commit + "\"}}\n");
  EXPECT_EQ(read_file(examine + "/src/a.txt"), "one\ntwo\n");
  // Run from inside the examine checkout, a task command acts as the reviewer.
  EXPECT_EQ(ok(task({"who"}, examine)), rev + " (reviewer)\n");
  EXPECT_EQ(ok(task({"verdict", request, "changes", "--reasons", "needs a test"}, examine)),
            "request " + request + ": changes\n");
  EXPECT_EQ(timeless(ok(task({"standing", request}, mnt_))),
            "request " + request + ": changes by " + rev + " (reviewer) at <now> \u2014 needs a test\n");

  // A second offer moves the same examine checkout and clears what was left in it.
  const std::string second = commit_files(dev_, {{"src/a_test.txt", "test\n"}});
  const std::string request2 = offer(id, second);
  write_file(examine + "/scratch.txt", "left over");
  EXPECT_EQ(ok(task({"examine", request2}, rev_)), examine + "\n");
  EXPECT_EQ(git({"rev-parse", "HEAD"}, examine), second);
  EXPECT_FALSE(fs::exists(examine + "/scratch.txt"));
  approve(request2);

  const std::string base = git({"rev-parse", "main"});
  EXPECT_EQ(ok(task({"diff", id}, mnt_)),
            "task " + id + ": " + second + " against " + base + "\n"
            "  +1 -0  'src/a.txt'\n"
            "  +1 -0  'src/a_test.txt'\n"
            "cleared: yes\n"
            "no rules files touched\n");

  // Only integrating makes a member's task done.
  expect_refusal(task({"state", id, "done"}, dev_),
                 "refused: task " + id + "'s newest change was never integrated, and only "
                 "integrating a task says it is done \u2014 a person can close it by hand");
  EXPECT_EQ(ok(task({"integrate", id, "--commit", second}, mnt_)),
            "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), second);
  // The main checkout stands on main: it is left for its person.
  EXPECT_EQ(git({"rev-parse", "main"}), base);
  // The event holds the commit alone.
  const std::string integrated = last_event(member_id(mnt_));
  EXPECT_TRUE(std::regex_match(integrated,
                               std::regex("\\{.*\"kind\":\"task-integrated\",\"task\":\"" + id +
                                          "\",[^{}]*\"at\":\"[^\"]*\",\"commit\":\"" + second +
                                          "\"\\}")))
      << integrated;
  EXPECT_EQ(ok(task({"state", id, "done"}, dev_)), "task " + id + " is now done\n");
}

// Every reason the gate and the trunk give for keeping a change out, without origin.
TEST_F(TaskReview, WhatKeepsAChangeOut) {
  const std::string id = new_task("Gate");
  std::string commit, request;
  auto refused = [&](const std::string& dir, const std::string& code, const std::string& what) {
    RunResult r = task({"integrate", id, "--json"}, dir, {{"QMR_ACTOR", "ann"}});
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_EQ(first_match(r.out, "\"code\":\"([a-z-]+)\""), code) << what << r.out << r.err;
  };
  refused(mnt_, "task-no-change", "no change");
  commit = commit_files(dev_, {{"src/a.txt", "one\nfix\n"}});
  ok(task({"record", id, "--branch", "p-developer", "--commit", commit}, dev_));
  refused(mnt_, "task-not-checked", "recorded only");
  request = offer(id, commit);
  refused(mnt_, "task-not-approved-yet", "not yet judged");
  ok(task({"verdict", request, "changes", "--reasons", "no"}, rev_));
  refused(mnt_, "task-changes-asked", "changes asked");
  approve(request);
  std::string newer = commit_files(dev_, {{"src/b.txt", "b\n"}});
  ok(task({"record", id, "--branch", "p-developer", "--commit", newer}, dev_));
  refused(mnt_, "task-newer-change", "newer change");
  commit = newer;
  request = offer(id, commit);
  approve(request);

  // An unreadable log may hold a verdict: nobody can say.
  std::string blob = git({"hash-object", "-w", "--stdin"}, "", std::string("not an event\n"));
  std::string tree = git({"mktree"}, "", "100644 blob " + blob + "\tevents-0001.jsonl\n");
  const std::string broken = "refs/qmr/log/studio-developer-zzzzzzzz";
  git({"update-ref", broken, git({"commit-tree", tree, "-m", "log"})});
  refused(mnt_, "task-check-unknown", "unreadable log");
  git({"update-ref", "-d", broken});

  // A change whose commit this checkout has not got, and a trunk that does not exist.
  const std::string gone =
      git({"commit-tree", git({"rev-parse", commit + "^{tree}"}), "-p", commit, "-m", "gone"});
  approve(offer(id, gone));
  git({"prune", "--expire=now"});
  refused(project_, "task-change-not-here", "commit not here");
  approve(offer(id, commit));
  write_file(project_ + "/AGENTS.md", "provider: git\ntrunk: nosuch\n");
  expect_refusal(ann({"integrate", id}), "there is no branch nosuch to put task " + id +
                                             " into \u2014 the project's AGENTS.md says its "
                                             "trunk is nosuch");
  git({"checkout", "-q", "--", "AGENTS.md"});

  // Without origin the maintainer's worktree may not move the main checkout's branch.
  refused(mnt_, "task-trunk-checked-out-elsewhere", "trunk checked out elsewhere");
  expect_refusal(task({"integrate", id}, dev_),
                 "refused: putting work into the trunk is the maintainer's \u2014 this session "
                 "works as developer. Offer the change and let the maintainer take it from there");

  // A person standing on the trunk: untracked work stops it, then it fast-forwards.
  write_file(project_ + "/notes.txt", "mine");
  expect_refusal(ann({"integrate", id}),
                 "refused: this checkout is standing on main and has uncommitted work in it "
                 "\u2014 commit or set that aside first, or integrate from a checkout that is "
                 "not on main");
  fs::remove(project_ + "/notes.txt");
  // The trunk moving on in the meantime keeps the change out.
  std::string base = git({"rev-parse", "main"});
  std::string moved = commit_files(project_, {{"src/c.txt", "c\n"}});
  RunResult r = ann({"integrate", id});
  expect_refusal(r, "main has moved on since task " + id + "'s change was made \u2014 " + moved +
                        " is not behind " + commit +
                        ", so putting it in would mean deciding what the result should be. Send "
                        "the task back to its author with: merge the trunk into your branch "
                        "(`git fetch` then `git merge origin/main`) and offer it again");
  git({"reset", "-q", "--hard", base});
  EXPECT_EQ(ok(ann({"integrate", id})), "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), commit);
  EXPECT_EQ(read_file(project_ + "/src/b.txt"), "b\n");
  // Already in: the event is written again and nothing moves.
  EXPECT_EQ(ok(ann({"integrate", id})), "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), commit);

  // With the trunk checked out nowhere, the maintainer moves the branch itself.
  git({"checkout", "-q", "--detach"});
  const std::string last = commit_files(dev_, {{"src/d.txt", "d\n"}});
  approve(offer(id, last));
  EXPECT_EQ(ok(task({"integrate", id}, mnt_)), "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(git({"rev-parse", "main"}), last);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), commit);
}

// The rules of the project go in only from a person; what the maintainer sees of them.
TEST_F(TaskReview, RulesFilesAreForAPerson) {
  add_origin();
  const std::string id = new_task("Rules");
  const std::string commit =
      commit_files(dev_, {{"AGENTS.md", "provider: git\ntrunk: main\nmore\n"}, {"src/a.txt", "x\n"}});
  const std::string request = offer(id, commit);
  approve(request);
  const std::string base = git({"rev-parse", "main"});
  RunResult diff = task({"diff", id, "--json"}, mnt_);
  std::string rules_diff = first_match(ok(diff), "\"rules_diff\":\"(.*)\",\"cut\"");
  EXPECT_EQ(diff.out, "{\"id\":\"" + id + "\",\"commit\":\"" + commit + "\",\"base\":\"" + base +
                          "\",\"files\":[{\"path\":\"AGENTS.md\",\"added\":1,\"removed\":0,"
                          "\"rules\":true},{\"path\":\"src/a.txt\",\"added\":1,\"removed\":1,"
                          "\"rules\":false}],\"cleared\":true,\"why_not\":null,\"why_not_code\":"
                          "null,\"why_not_params\":null,\"rules_diff\":\"" + rules_diff +
                          "\",\"cut\":false}\n");
  EXPECT_NE(rules_diff.find("+more"), std::string::npos) << rules_diff;
  EXPECT_EQ(rules_diff.find("src/a.txt"), std::string::npos) << rules_diff;
  expect_refusal(task({"integrate", id}, mnt_),
                 "refused: task " + id + "'s change touches the project's rules ('AGENTS.md') "
                 "\u2014 a change to AGENTS.md, CLAUDE.md, .claude/ or a CI definition, or a "
                 "symlink or submodule, goes into the trunk only from a person, because it can "
                 "widen what every member may run. Say so on the task and ask a person (note + "
                 "waiting-for-person); they look at it and put it in themselves");
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), base);
  // A person puts it in. Once origin has it, the branch here follows only if it can: what
  // keeps it back is said, and the integration still counts.
  git({"config", "fetch.recurseSubmodules", "false"});  // so that only git status reads it
  write_file(project_ + "/.git/index", "not an index");
  RunResult in = ann({"integrate", id, "--commit", commit});
  EXPECT_EQ(in.code, 0) << in.err;
  EXPECT_EQ(in.out, "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(in.err.rfind("qmr: the change is on origin's main, but main here did not follow: ", 0),
            0u) << in.err;
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), commit);
  EXPECT_EQ(git({"rev-parse", "main"}), base);
  EXPECT_NE(ok(ann({"show", id, "--json"})).find("\"state\":\"done\""), std::string::npos);

  // With a sound checkout standing on the trunk, the branch here follows origin's.
  fs::remove(project_ + "/.git/index");
  git({"reset", "-q"});
  const std::string next = commit_files(dev_, {{"src/a.txt", "y\n"}});
  approve(offer(id, next));
  EXPECT_EQ(ok(ann({"integrate", id})), "task " + id + ": the change is in the trunk\n");
  EXPECT_EQ(git({"rev-parse", "main"}, origin_), next);
  EXPECT_EQ(git({"rev-parse", "main"}), next);
  EXPECT_EQ(read_file(project_ + "/src/a.txt"), "y\n");
}

// What the person committed on the trunk and has not pushed yet (as `qmr init --commit`
// leaves it) is no part of a member's change when the person looks at it; what goes to
// origin is still checked whole.
TEST_F(TaskReview, ALookAtAChangeStartsFromTheTrunkFurthestAhead) {
  add_origin();
  const std::string rules = commit_files(project_, {{"AGENTS.md", "provider: git\ntrunk: main\n# ours\n"}});
  git({"merge", "-q", "--ff-only", "main"}, dev_);
  const std::string id = new_task("One line");
  const std::string commit = commit_files(dev_, {{"src/a.txt", "one\nmore\n"}});
  approve(offer(id, commit));
  EXPECT_EQ(ok(ann({"diff", id, "--json"})),
            "{\"id\":\"" + id + "\",\"commit\":\"" + commit + "\",\"base\":\"" + rules +
                "\",\"files\":[{\"path\":\"src/a.txt\",\"added\":1,\"removed\":0,"
                "\"rules\":false}],\"cleared\":true,\"why_not\":null,\"why_not_code\":"
                "null,\"why_not_params\":null,\"rules_diff\":\"\",\"cut\":false}\n");

  // The maintainer sees, and its own integration checks, everything that would reach origin.
  EXPECT_EQ(first_match(ok(task({"diff", id, "--json"}, mnt_)), "\"base\":\"([0-9a-f]+)\""),
            git({"rev-parse", "main"}, origin_));
  RunResult in = task({"integrate", id}, mnt_);
  EXPECT_EQ(in.code, 1);
  EXPECT_NE(in.err.find("change touches the project's rules ('AGENTS.md')"), std::string::npos) << in.err;

  // Origin's trunk gone its own way: the local one is not ahead of it, origin's stays the base.
  const std::string other = iso_.path("other");
  git({"clone", "-q", origin_, other}, iso_.root());
  git({"commit", "-q", "--allow-empty", "-m", "elsewhere"}, other);
  git({"push", "-q", "origin", "main"}, other);
  EXPECT_EQ(first_match(ok(ann({"diff", id, "--json"})), "\"base\":\"([0-9a-f]+)\""),
            git({"rev-parse", "main"}, other));
}

// The examine checkout is only ever a worktree git registered at that path.
TEST_F(TaskReview, ExamineWritesOnlyIntoItsOwnCheckout) {
  const std::string id = new_task("Examine");
  const std::string request = offer(id, commit_files(dev_, {{"src/a.txt", "e\n"}}));
  make_dirs(rev_ + ".examine");
  write_file(rev_ + ".examine/keep.txt", "mine");
  RunResult r = task({"examine", request}, rev_);
  expect_refusal(r, quote_value(rev_ + ".examine", 40) + " is there but is not a worktree this "
                    "repository registered at that exact path (checked with `git worktree "
                    "list`), and qmr will not write into it \u2014 ask a person to move it away "
                    "(note + waiting-for-person), then examine again");
  EXPECT_EQ(read_file(rev_ + ".examine/keep.txt"), "mine");
  RunResult main = task({"examine", request, "--json"}, project_,
                        {{"QMR_ACTOR", "ann"}});
  EXPECT_EQ(first_match(main.out, "\"code\":\"([a-z-]+)\""), "task-examine-not-for-you");
}

// Logs travel to and from origin as fast-forwards only: each actor's own, the others' that
// are ahead here, and a fork is reported and left alone on both sides.
TEST_F(TaskReview, SyncNeverForcesALog) {
  EXPECT_EQ(ok(ann({"sync"})), "no remote \u2014 this project's work stays in this checkout\n");
  add_origin();
  new_task("First");
  EXPECT_EQ(ok(ann({"sync", "--json"})), "{\"outcome\":\"synced\",\"pushed\":1,\"fetched\":0}\n");
  EXPECT_EQ(ok(ann({"sync"})), "synced: pushed 0, fetched 0\n");

  // Another computer: it has nothing of its own yet, and fetches the first log.
  const std::string other = iso_.path("other");
  git({"clone", "-q", origin_, other}, iso_.root());
  auto zoe = [&](std::vector<std::string> args) {
    return task(std::move(args), other, {{"QMR_ACTOR", "zoe"}});
  };
  EXPECT_EQ(ok(zoe({"sync"})), "synced: pushed 0, fetched 1\n");
  ok(zoe({"new", "Second"}));
  EXPECT_EQ(ok(zoe({"sync"})), "synced: pushed 1, fetched 0\n");
  EXPECT_EQ(ok(ann({"sync"})), "synced: pushed 0, fetched 1\n");
  const std::string ann_log = "refs/qmr/log/" + person_id(project_);
  const std::string zoe_log = "refs/qmr/log/" + person_id(other);

  // Zoe's log came here ahead of origin by another road: it is forwarded for her.
  ok(zoe({"new", "Third"}));
  git({"fetch", "-q", other, zoe_log + ":" + zoe_log});
  const std::string ahead = git({"rev-parse", zoe_log});
  EXPECT_EQ(ok(ann({"sync"})), "synced: pushed 1, fetched 0\n");
  EXPECT_EQ(git({"rev-parse", zoe_log}, origin_), ahead);

  // A fork of Zoe's log: origin's copy and this one went different ways.
  const std::string there = git({"rev-parse", zoe_log}, origin_);
  const std::string fork =
      git({"commit-tree", git({"rev-parse", there + "^{tree}"}), "-p", there, "-m", "fork"});
  ok(zoe({"note", first_match(ok(zoe({"list", "--json"})), "\"id\":\"([a-z2-7]{8})\""), "on"}));
  EXPECT_EQ(ok(zoe({"sync"})), "synced: pushed 1, fetched 0\n");
  git({"update-ref", zoe_log, fork});
  const std::string origin_tip = git({"rev-parse", zoe_log}, origin_);
  new_task("Fourth");
  RunResult diverged = ann({"sync", "--json"});
  EXPECT_EQ(diverged.code, 1);
  EXPECT_EQ(diverged.out,
            "{\"error\":\"kept the copy here of " + zoe_log +
                ": what origin holds is not a continuation of it, and a log is only ever appended "
                "to. Nothing was overwritten; somebody has to say which history is the real "
                "one.\",\"code\":\"task-sync-diverged\",\"params\":{}}\n");
  EXPECT_EQ(git({"rev-parse", zoe_log}), fork);
  EXPECT_EQ(git({"rev-parse", zoe_log}, origin_), origin_tip);
  // The own log still went out.
  EXPECT_EQ(git({"rev-parse", ann_log}, origin_), git({"rev-parse", ann_log}));
}

}  // namespace
}  // namespace qmr
