// The task board through app-probe with the real qmr: a board kept in git, built with
// qmr's own task verbs, and one kept on GitHub behind a fake gh; and every way get_tasks
// says no, in English and German.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::err_line;
using testing::Isolated;
using testing::ok_line;
using testing::probe_call;
using testing::ProbeRun;
using testing::RunResult;

namespace fs = std::filesystem;

// The repository name is JSON-quoted, so names that must be refused, such as a/b or -rf, reach the
// tool exactly as the test wrote them and are not broken by the call's own syntax.
std::string get_tasks(std::string_view repo) {
  return probe_call("get_tasks", R"({"repo":)" + json::quoted(repo) + "}");
}

// Environment of the probe and of the qmr runs that build the boards.
EnvChanges board_env(const Isolated& iso, std::string_view language) {
  // QMR_ACTOR makes ann the person asking, which is why a task claimed by ann is expected to read
  // "you" or "du", while bob's shows his name. LANGUAGE picks the wording of the answer.
  return {{"QMR_APP_CLI", testing::qmr_binary()},
          {"QMR_ACTOR", "ann"},
          {"FAKE_KEYRING", iso.path("keyring")},
          {"LANGUAGE", std::string(language)}};
}

// Builds the expected JSON of one task. The answers are compared as text, so the key order here is
// part of the expectation. For a git board the id and the reference are the same string. The word
// "null" passed as who becomes a bare JSON null, meaning nobody holds the task; any other value is
// quoted.
std::string item(const std::string& id, const std::string& title, const std::string& word,
                 const std::string& who, bool blocked) {
  return R"({"id":)" + json::quoted(id) + R"(,"reference":)" + json::quoted(id) + R"(,"title":)" +
         json::quoted(title) + R"(,"word":)" + json::quoted(word) + R"(,"who":)" +
         (who == "null" ? who : json::quoted(who)) + R"(,"blocked":)" + (blocked ? "true" : "false") +
         "}";
}

// A fresh project for each test, with its board kept in git. Tests change the board only through
// task(), or through git directly when they need something the verbs would not write.
class GitBoard : public ::testing::Test {
 protected:
  // Setup problems are reported with EXPECT, because gtest's fatal assertions cannot be used in a
  // constructor.
  GitBoard() {
    testing::make_dirs(iso_.path("keyring"));
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    project_ = iso_.path("web");
    testing::make_dirs(project_);
    testing::init_repo(iso_, project_);
    // The supervise line carries a trailing "# nightly" on purpose: the board must still say
    // "supervised":true, so the remark may not become part of the value.
    testing::commit_file(iso_, project_, "AGENTS.md",
                         "# Web\n\nprovider: git\ntrunk: main\nsupervise: yes # nightly\n", "start");
    // The checkout lies outside projects and is reached through this link, whose name, web, is the
    // one get_tasks asks for.
    EXPECT_EQ(symlink(project_.c_str(), iso_.path("projects/web").c_str()), 0);
  }

  // A qmr task verb in `dir` as `actor` (none: a member, by its worktree); answers its output.
  std::string task(std::vector<std::string> args, const std::string& dir,
                   std::optional<std::string> actor = "ann") {
    args.insert(args.begin(), "task");
    EnvChanges env = board_env(iso_, "en");
    // board_env has already set QMR_ACTOR to ann, so this later entry has to win; otherwise bob's
    // claim would be recorded as ann's. Without an actor the variable is unset, leaving the
    // directory to say who is acting.
    env.push_back({"QMR_ACTOR", actor ? *actor : kUnsetEnv});
    RunResult r = iso_.qmr(args, dir, std::nullopt, env);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  // Returns the id the tool gave the new task, since later verbs and the expected board both need
  // it. Output that does not parse fails the test and gives an empty id.
  std::string create(const std::string& title) {
    std::string out = task({"new", title, "--json"}, project_);
    auto v = json::parse(out);
    EXPECT_TRUE(v.ok()) << out;
    return v.ok() ? v->find("task")->find("id")->str : std::string();
  }

  // Makes a worktree on its own branch and returns its directory, to be passed to task() with no
  // actor. The worktree is added before .agents is made, because git refuses to add one in a
  // directory that already has content. The board shows the role, not the name: dev with the role
  // developer appears as "developer".
  std::string member(const std::string& name, const std::string& role) {
    const std::string dir = project_ + "/.worktrees/" + name;
    testing::git_in(iso_, project_, {"worktree", "add", "-q", "-b", name, dir});
    testing::make_dirs(dir + "/.agents");
    testing::write_file(dir + "/.agents/ROLE", role + "\n");
    return dir;
  }

  Isolated iso_;
  std::string project_;
};

// The tasks are created first and then moved one by one into their groups. Within "Not started"
// they are expected in the order of creation: ready, mine, bobs, held.
TEST_F(GitBoard, EveryGroupWithWordsHoldersAndConcerns) {
  const std::string waiting = create("Answer me");
  const std::string paused = create("Later");
  const std::string done = create("Finished");
  const std::string ready = create("Go ahead");
  const std::string built = create("Being built");
  const std::string mine = create("Mine");
  const std::string bobs = create("Bob's");
  const std::string held = create("Not yet");
  task({"state", waiting, "waiting-for-person"}, project_);
  task({"state", paused, "paused"}, project_);
  task({"state", done, "done"}, project_);
  task({"mark", ready, "released"}, project_);
  // Only "released" makes a task ready for the team; another marking does not.
  task({"mark", held, "report-wanted"}, project_);
  // The blocker, ready, is not done, so built must show "blocked":true, even though it is claimed
  // and in progress by the time the board is read.
  task({"blocked-by", built, ready}, project_);
  // A claim alone does not start a task: mine and bobs stay under "Not started" with their holder
  // shown, whereas built also gets the in-progress state below.
  task({"claim", mine}, project_);
  task({"claim", bobs}, project_, "bob");
  const std::string dev = member("dev", "developer");
  task({"claim", built}, dev, std::nullopt);
  task({"state", built, "in-progress"}, dev, std::nullopt);
  // A log that cannot be read is a concern of the board, not a failure.
  RunResult junk = iso_.run({"git", "-C", project_, "hash-object", "-w", "--stdin"}, std::nullopt,
                            "junk\n");
  ASSERT_EQ(junk.code, 0) << junk.err;
  // The ref points at a blob where a log is looked for, which gives git's "not a tree object".
  // hash-object prints 40 hex digits and a newline; substr drops the newline so that the id is a
  // valid argument.
  testing::git_in(iso_, project_,
                  {"update-ref", "refs/qmr/log/vm-person-zzzzzzzz", junk.out.substr(0, 40)});

  // The same English text is expected in both languages; only titles, words and holders are
  // translated.
  const std::string concern =
      "a member's whole log could not be read and nothing in it is on this board \u2014 fatal: "
      "not a tree object";
  struct Case {
    std::string language;
    std::string board;
  } cases[] = {
      {"en",
       R"({"repo":"web","groups":[{"key":"waiting","title":"Waiting for you","tasks":[)" +
           item(waiting, "Answer me", "Waiting for you", "null", false) +
           R"(],"hidden":0},{"key":"in_progress","title":"In progress","tasks":[)" +
           item(built, "Being built", "Being built", "developer", true) +
           R"(],"hidden":0},{"key":"not_started","title":"Not started","tasks":[)" +
           item(ready, "Go ahead", "Ready to start", "null", false) + "," +
           item(mine, "Mine", "Not yet for the team", "you", false) + "," +
           item(bobs, "Bob's", "Not yet for the team", "bob", false) + "," +
           item(held, "Not yet", "Not yet for the team", "null", false) +
           R"(],"hidden":0},{"key":"on_hold","title":"On hold","tasks":[)" +
           item(paused, "Later", "On hold", "null", false) +
           R"(],"hidden":0},{"key":"done","title":"Done","tasks":[)" +
           item(done, "Finished", "Done", "null", false) + R"(],"hidden":0}],"waiting":1,"concerns":[)" +
           json::quoted(concern) + R"(],"supervised":true})"},
      {"de",
       R"({"repo":"web","groups":[{"key":"waiting","title":"Wartet auf dich","tasks":[)" +
           item(waiting, "Answer me", "Wartet auf dich", "null", false) +
           R"(],"hidden":0},{"key":"in_progress","title":"In Arbeit","tasks":[)" +
           item(built, "Being built", "In Arbeit", "developer", true) +
           R"(],"hidden":0},{"key":"not_started","title":"Nicht begonnen","tasks":[)" +
           item(ready, "Go ahead", "Bereit zum Start", "null", false) + "," +
           item(mine, "Mine", "Noch nicht f\u00fcrs Team", "du", false) + "," +
           item(bobs, "Bob's", "Noch nicht f\u00fcrs Team", "bob", false) + "," +
           item(held, "Not yet", "Noch nicht f\u00fcrs Team", "null", false) +
           "],\"hidden\":0},{\"key\":\"on_hold\",\"title\":\"Zur\u00fcckgestellt\",\"tasks\":[" +
           item(paused, "Later", "Zur\u00fcckgestellt", "null", false) +
           R"(],"hidden":0},{"key":"done","title":"Erledigt","tasks":[)" +
           item(done, "Finished", "Erledigt", "null", false) +
           R"(],"hidden":0}],"waiting":1,"concerns":[)" + json::quoted(concern) +
           R"(],"supervised":true})"},
  };
  // Reading does not change the board, so both languages can use the same one.
  for (const Case& c : cases) {
    // Twice: the second call takes who the person is from memory.
    ProbeRun run = testing::run_probe(iso_, {get_tasks("web"), get_tasks("web")},
                                      board_env(iso_, c.language));
    // Stops here if an answer is missing, since the next lines index both.
    ASSERT_EQ(run.answers.size(), 2u) << run.err;
    EXPECT_EQ(run.answers[0], ok_line(c.board)) << c.language;
    EXPECT_EQ(run.answers[1], ok_line(c.board)) << c.language;
  }
}

// Each repository name is refused for a different reason: unknown, a forbidden character, a
// leading dash, a command word, and a real checkout whose board cannot be read.
TEST_F(GitBoard, EveryRefusalInBothLanguages) {
  // A checkout without a board the tool can keep: no origin and no provider line.
  const std::string plain = iso_.path("plain");
  testing::make_dirs(plain);
  testing::init_repo(iso_, plain);
  // Without this link, plain would be refused as "not a project" and the last case would never
  // reach the reading of a board.
  ASSERT_EQ(symlink(plain.c_str(), iso_.path("projects/plain").c_str()), 0);
  const std::string projects = iso_.path("projects");
  // The answers stand in the order of the calls made in the loop below.
  struct Case {
    std::string language;
    std::vector<std::string> answers;
  } cases[] = {
      {"en",
       {err_line("nothing is not a project in " + projects),
        err_line("repository contains '/', which is not allowed \u2014 only letters, digits, "
                 "'-', '_' and '.'"),
        err_line("repository must not start with a dash: \"-rf\""),
        err_line("repository must not be one of quillmere's command words: \"list\""),
        err_line("quillmere could not do this; the details say why.")}},
      {"de",
       {err_line("nothing ist kein Projekt in " + projects),
        err_line("Der Projektname enth\u00e4lt '/', das ist nicht erlaubt \u2013 nur Buchstaben, "
                 "Ziffern, \u201e-\u201c, \u201e_\u201c und \u201e.\u201c"),
        err_line("Der Projektname darf nicht mit einem Bindestrich beginnen: \"-rf\""),
        err_line("Der Projektname darf keines der Befehlsw\u00f6rter von quillmere sein: \"list\""),
        err_line("quillmere konnte das nicht ausf\u00fchren; die Details sagen, warum.")}},
  };
  for (const Case& c : cases) {
    // All five calls go to one probe run, so a refusal must not keep the following calls from
    // being answered.
    ProbeRun run = testing::run_probe(
        iso_, {get_tasks("nothing"), get_tasks("a/b"), get_tasks("-rf"), get_tasks("list"),
               get_tasks("plain")},
        board_env(iso_, c.language));
    // Comparing the whole list also catches a missing or extra answer; the probe's error output is
    // shown when they differ.
    EXPECT_EQ(run.answers, c.answers) << run.err;
  }
}

// GitHub: the fake gh answers the issue and pull-request lists and the signed-in account;
// a claim on origin names the member that holds a task.
class GithubBoard : public ::testing::Test {
 protected:
  // The bare repository and the fake ssh must exist before the push, and the commit before that,
  // since the push needs a main branch to send.
  GithubBoard() {
    testing::install_fake(iso_, "fake-ssh", "ssh");
    const std::string origin = iso_.path("remote/octo/app.git");
    testing::make_dirs(origin);
    testing::init_bare(iso_, origin);
    project_ = iso_.path("app");
    testing::make_dirs(project_);
    testing::init_repo(iso_, project_);
    testing::commit_file(iso_, project_, "AGENTS.md", "# App\n\nprovider: github\ntrunk: main\n",
                         "start");
    // The path octo/app.git in this address, looked up under FAKE_SSH_ROOT, is the bare repository
    // made above, so pushes and fetches stay on this machine.
    git({"remote", "add", "origin", "git@github.com:octo/app.git"});
    git({"push", "-q", "origin", "main"});
    EXPECT_EQ(symlink(project_.c_str(), iso_.path("projects/app").c_str()), 0);
  }

  // Shared by the git helper and the probe, so that both reach origin through the same fake ssh.
  // It adds the fake gh's variables to those of board_env.
  EnvChanges env(std::string_view language) const {
    EnvChanges e = board_env(iso_, language);
    EnvChanges gh = gh_.env();
    e.insert(e.end(), gh.begin(), gh.end());
    e.push_back({"FAKE_SSH_ROOT", iso_.path("remote")});
    return e;
  }

  // Runs git in the project and returns only the first line of output, without its newline, so an
  // object id can go straight into a refspec. Output with no newline is returned whole.
  std::string git(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    args.insert(args.begin(), {"git", "-C", project_});
    RunResult r = iso_.run(args, std::nullopt, input, env("en"));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // One record in the form the fake gh prints: \x1e opens it, \x1f separates the fields and a
  // newline ends it. The fields a and b give \x1e a \x1f b. With control characters as separators,
  // a body may contain line breaks, and empty fields keep their place.
  static std::string fields(const std::vector<std::string>& f) {
    std::string line = "\x1e";
    for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\x1f" : "") + f[i];
    return line + "\n";
  }
  // Only the number, state, labels and creation time vary. The title "Task 12" for number 12 is
  // what gh_item expects later.
  static std::string issue(const std::string& n, const std::string& state,
                           const std::string& labels, const std::string& created) {
    return fields({n, "Task " + n, "Do it.\n\nBy: ann", state, labels, "octo", created,
                   "2026-09-01T00:00:00Z", ""});
  }

  // The answers of one board read: open and closed issues, open and closed pull
  // requests, then the signed-in account.
  void answer_board() {
    // Clears what an earlier read left, so the numbers below count from the first gh call of the
    // next read. The answers depend on that order of calls.
    gh_.reset();
    // Four open issues for three groups: 13 is in progress and 14 waits for the person by their
    // labels, 15 is ready because it is released, and 12 has no label, so only the pull request
    // below can move it.
    gh_.answer(1, issue("12", "OPEN", "", "2026-08-01T00:00:00Z") +
                      issue("13", "OPEN", "in-progress", "2026-08-02T00:00:00Z") +
                      issue("14", "OPEN", "needs-decision", "2026-08-03T00:00:00Z") +
                      issue("15", "OPEN", "released", "2026-08-04T00:00:00Z"));
    gh_.answer(2, issue("4", "CLOSED", "", "2026-07-01T00:00:00Z"));
    // "Closes #12" ties this pull request to issue 12, which therefore shows as "Being checked"
    // under "In progress". It gets no holder, although the body names dev.
    gh_.answer(3, fields({"5", "feature", "c1c1c1c1c1", "Add it",
                          "Closes #12\n\nOffered at c1c1c1c1c1 by dev", "OPEN", "", "", "dev",
                          "false", "main", ""}));
    // Empty output is a valid list with no closed pull requests, not a failure.
    gh_.answer(4, "");
    gh_.answer(5, "octo\n");
  }

  Isolated iso_;
  // Must stay below iso_: members are initialised in order of declaration, and this one is built
  // from it.
  testing::FakeGhSeq gh_{iso_};
  std::string project_;
};

TEST_F(GithubBoard, IssuesAndPullRequestsMakeTheBoard) {
  // The claim is written as a blob in the local repository, from where the next line pushes it to
  // origin under a ref named after issue 13. That makes "developer" the holder of 13, the only
  // task on this board with one.
  const std::string claim = git({"hash-object", "-w", "--stdin"},
                                "claim 2026-09-20T00:00:00Z app-developer-q7x9 developer");
  git({"push", "-q", "origin", claim + ":refs/claims/issue-13"});
  // Unlike item(), the reference differs from the id: issue 12 has the id "12" and the reference
  // "#12". No issue here is blocked, so that is fixed.
  auto gh_item = [](const std::string& n, const std::string& word, const std::string& who) {
    return R"({"id":")" + n + R"(","reference":"#)" + n + R"(","title":"Task )" + n +
           R"(","word":)" + json::quoted(word) + R"(,"who":)" + (who == "null" ? who : json::quoted(who)) +
           R"(,"blocked":false})";
  };
  answer_board();
  ProbeRun en = testing::run_probe(iso_, {get_tasks("app")}, env("en"));
  ASSERT_EQ(en.answers.size(), 1u) << en.err;
  // "On hold" has no tasks but must still be listed, with an empty array. "supervised" is false
  // because this project's AGENTS.md has no supervise line.
  EXPECT_EQ(en.answers[0],
            ok_line(R"({"repo":"app","groups":[{"key":"waiting","title":"Waiting for you","tasks":[)" +
                    gh_item("14", "Waiting for you", "null") +
                    R"(],"hidden":0},{"key":"in_progress","title":"In progress","tasks":[)" +
                    gh_item("12", "Being checked", "null") + "," +
                    gh_item("13", "Being built", "developer") +
                    R"(],"hidden":0},{"key":"not_started","title":"Not started","tasks":[)" +
                    gh_item("15", "Ready to start", "null") +
                    R"(],"hidden":0},{"key":"on_hold","title":"On hold","tasks":[],"hidden":0},)"
                    R"({"key":"done","title":"Done","tasks":[)" +
                    gh_item("4", "Done", "null") +
                    R"(],"hidden":0}],"waiting":1,"concerns":[],"supervised":false})"));
  // Exactly the five prepared answers are used, so finding the claim on origin costs no further gh
  // call.
  EXPECT_EQ(gh_.calls(), 5);
  // Checks that the last call is the one asking for the account, which answer_board placed fifth.
  EXPECT_EQ(gh_.words(5), (std::vector<std::string>{"api", "user", "--jq", ".login"}));

  // GitHub cannot be asked: the board cannot be read, said in the app's words.
  gh_.reset();
  gh_.answer(1, "", 4);
  ProbeRun de = testing::run_probe(iso_, {get_tasks("app")}, env("de"));
  // The refusal is the same general sentence that a project without a usable board gets, and it is
  // the only answer: no partly filled board comes with it.
  EXPECT_EQ(de.answers,
            std::vector<std::string>{err_line("quillmere konnte das nicht ausf\u00fchren; die Details sagen, warum.")});
}

}  // namespace
}  // namespace qmr
