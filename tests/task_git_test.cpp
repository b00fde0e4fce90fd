// The built qmr's task verbs over a board kept in a real repository's git refs: the
// answers in text and JSON, who may do what, claims, and many writers at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/coded.h"
#include "core/provider/git/sign.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::RunResult;
using testing::make_dirs;
using testing::write_file;

namespace fs = std::filesystem;

// A person elsewhere wrote two tasks whose ids share their first three characters.
const std::string kOtherLog = "refs/qmr/log/studio-person-aaaaaaaa";
// Both ids fit the eight characters of a-z and 2-7 that the tests expect of a new id. "abcd" is
// enough to name this task alone, while "abc" also fits the next one.
const std::string kLogin = "abcd2345";
const std::string kDocs = "abcx2345";

// The body is spliced in raw, so it has to be finished JSON members with their own escapes and no
// comma at the end. A description holding a line break must carry the two characters backslash and
// n, since a real newline would split the event over two lines.
std::string crafted_line(const std::string& id, const std::string& task, uint64_t counter,
                         const std::string& at, const std::string& body) {
  return "{\"v\":1,\"id\":\"" + id + "\",\"kind\":\"task-created\",\"task\":\"" + task +
         "\",\"actor\":\"studio-person-aaaaaaaa\",\"counter\":" + std::to_string(counter) +
         ",\"at\":\"" + at + "\"," + body + "}\n";
}

// Every time text in an answer made now reads "<now>".
std::string timeless(const std::string& text) {
  // Only whole-second UTC times ending in Z match. A time in another form would stay in the text
  // and make the exact comparison fail, so the format is tested too.
  static const std::regex now("2[0-9]{3}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  std::string out;
  // The default-made iterator marks the end of the matches. The other one points into text, which
  // the caller keeps alive for the whole call.
  std::sregex_iterator it(text.begin(), text.end(), now), end;
  std::size_t last = 0;
  for (; it != end; ++it) {
    out += text.substr(last, it->position() - last);
    std::string found = it->str();
    // Times of the crafted board start with 2026-01-01 and are kept, so "2026-01-01T10:00:00Z" is
    // still compared exactly. A time made during the run cannot be foretold and becomes the
    // placeholder.
    out += found.rfind("2026-01-01", 0) == 0 ? found : "<now>";
    last = it->position() + it->length();
  }
  // Adds what follows the last match. With no match, last is still 0 and the text comes back
  // whole.
  return out + text.substr(last);
}

// gtest builds a fresh fixture for each test, so no test sees another's repository, keyring or
// board. The tests drive the qmr binary as a separate process and look at its output and at the
// git refs it leaves.
class TaskGit : public ::testing::Test {
 protected:
  // The order matters: the directory must exist before canonical can resolve it, and the
  // repository must exist before anything is committed. The first commit is needed because
  // worktrees branch from it and the trunk test asks for its hash.
  void SetUp() override {
    make_dirs(iso_.path("p"));
    make_dirs(iso_.path("keyring"));
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    // Resolving symlinks once gives the tests one spelling of the project path, whatever the
    // temporary directory goes through.
    project_ = fs::canonical(iso_.path("p")).string();
    git({"init", "-q", "-b", "main"});
    // The trunk named here has to match the branch that init just created.
    write_file(project_ + "/AGENTS.md", "provider: git\ntrunk: main\n");
    git({"add", "AGENTS.md"});
    git({"commit", "-q", "-m", "start"});
  }

  // Runs git in the project unless dir is given, feeds it input on stdin if there is any, and
  // returns its output without the final newlines. That lets a printed hash go straight into the
  // next command's arguments.
  std::string git(const std::vector<std::string>& args, const std::string& dir = "",
                  const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"git", "-C", dir.empty() ? project_ : dir};
    argv.insert(argv.end(), args.begin(), args.end());
    // The identity comes from the environment, so commit and commit-tree work without any user set
    // in a git configuration.
    RunResult r = iso_.run(argv, std::nullopt, input, {{"GIT_AUTHOR_NAME", "t"},
                                                       {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                       {"GIT_COMMITTER_NAME", "t"},
                                                       {"GIT_COMMITTER_EMAIL", "t@example.com"}});
    // A fatal assertion cannot be used in a function that returns a value. A failing git is
    // recorded here and the test goes on with whatever was printed.
    EXPECT_EQ(r.code, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The other person's log, written with git's plumbing.
  void craft_board() {
    // Two events in one chunk, with counters 1 and 2. The first names no author_role and is
    // expected back as a person's, the second names one and is expected back as a member's.
    std::string chunk =
        crafted_line("e0000001", kLogin, 1, "2026-01-01T10:00:00Z",
                     "\"author\":\"bob\",\"description\":\"It fails\\non Mondays\","
                     "\"title\":\"Fix the login\"") +
        crafted_line("e0000002", kDocs, 2, "2026-01-01T11:00:00Z",
                     "\"author\":\"m-developer-zzzzzzzz\",\"author_role\":\"developer\","
                     "\"description\":\"\",\"title\":\"Write docs\"");
    // The blob has to be written first, since mktree looks up the objects its entries name. Each
    // entry is mode, type and hash, then a tab and the file name.
    std::string blob = git({"hash-object", "-w", "--stdin"}, "", chunk);
    std::string tree = git({"mktree"}, "", "100644 blob " + blob + "\tevents-0001.jsonl\n");
    // The commit has no parent, so this log starts and ends here. Neither the index nor the
    // checked-out files are touched, and only the ref makes the log visible.
    git({"update-ref", kOtherLog, git({"commit-tree", tree, "-m", "log"})});
  }

  // Adds a checkout on a new branch of the same name, so a name serves only once per test. The
  // role file comes after the checkout, because git refuses to add a worktree in a directory that
  // already has files. Commands run there act as a member with that role.
  std::string worktree(const std::string& name, const std::string& role) {
    std::string dir = project_ + "/.worktrees/" + name;
    git({"worktree", "add", "-q", "-b", name, dir});
    make_dirs(dir + "/.agents");
    write_file(dir + "/.agents/ROLE", role + "\n");
    return dir;
  }

  // Takes args and extra by value because it adds to both. Without a QMR_ACTOR in extra, the
  // session is told apart only by the directory it runs in.
  RunResult task(std::vector<std::string> args, const std::string& cwd, EnvChanges extra = {}) {
    args.insert(args.begin(), "task");
    extra.insert(extra.begin(), {"FAKE_KEYRING", iso_.path("keyring")});
    return iso_.qmr(args, cwd, std::nullopt, extra);
  }
  // Runs as a person from the main checkout, which has no role file. Tasks and notes written this
  // way show the author "ann", while who and the moves show the id from person_id().
  RunResult ann(std::vector<std::string> args) {
    return task(std::move(args), project_, {{"QMR_ACTOR", "ann"}});
  }

  // The id this computer's person sessions write the board under.
  std::string person_id() {
    // The fixture does not create this file, so the tests ask for the id only after a command has
    // run as ann.
    std::string id = testing::read_file(project_ + "/.git/qmr-actor-person");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  Isolated iso_;
  std::string project_;
};

// Compares exit code, stdout and stderr exactly, final newline included, once times are neutral.
// Leaving err out therefore demands an empty stderr. The last argument labels failures that come
// from a loop.
void expect_answer(const RunResult& r, int code, const std::string& out, const std::string& err = "",
                   const std::string& what = "") {
  EXPECT_EQ(r.code, code) << what;
  EXPECT_EQ(timeless(r.out), out) << what;
  EXPECT_EQ(timeless(r.err), err) << what;
}

// What the first crafted event must read back as. The fields the event never set, such as
// assignee, marks and blocked_by, are present as null or empty lists and not left out.
const std::string kLoginJson =
    "{\"id\":\"abcd2345\",\"reference\":\"abcd2345\",\"title\":\"Fix the login\","
    "\"description\":\"It fails\\non Mondays\",\"state\":\"not-started\","
    "\"author\":{\"id\":\"bob\",\"kind\":\"person\"},\"created_at\":\"2026-01-01T10:00:00Z\","
    "\"assignee\":null,\"marks\":[],\"blocked_by\":[]}";
const std::string kDocsJson =
    "{\"id\":\"abcx2345\",\"reference\":\"abcx2345\",\"title\":\"Write docs\",\"description\":\"\","
    "\"state\":\"not-started\",\"author\":{\"id\":\"m-developer-zzzzzzzz\",\"kind\":\"member\","
    "\"role\":\"developer\"},\"created_at\":\"2026-01-01T11:00:00Z\",\"assignee\":null,"
    "\"marks\":[],\"blocked_by\":[]}";

TEST_F(TaskGit, ListShowAndIds) {
  // Asked before craft_board, when no log ref exists: an empty board is a normal answer with exit
  // 0, not an error.
  expect_answer(ann({"list"}), 0, "no tasks\n");
  expect_answer(ann({"list", "--json"}), 0, "{\"tasks\":[],\"concerns\":[]}\n");
  craft_board();
  expect_answer(ann({"list"}), 0,
                "abcd2345 not-started        Fix the login\n"
                "abcx2345 not-started        Write docs\n");
  expect_answer(ann({"list", "--json"}), 0,
                "{\"tasks\":[" + kLoginJson + "," + kDocsJson + "],\"concerns\":[]}\n");

  // A unique prefix, or the whole id with blanks around it, names the task.
  expect_answer(ann({"show", "abcd"}), 0,
                "abcd2345  not-started  Fix the login\n"
                "author:   bob\n"
                "created:  2026-01-01T10:00:00Z\n"
                "held by:  nobody\n\n"
                "description:\n  It fails\n  on Mondays\n\n"
                "changes:\n  (none)\n\n"
                "notes:\n  (none)\n");
  expect_answer(ann({"show", " abcx2345 ", "--json"}), 0,
                "{\"task\":" + kDocsJson +
                    ",\"claim\":{\"held_by\":null,\"since\":null},\"changes\":[],\"notes\":[],"
                    "\"concerns\":[],\"moves\":[]}\n");
  // The same refusal is expected in two places. In text mode it goes to stderr behind "qmr: " and
  // stdout is empty; with --json it is an error object on stdout and stderr is empty.
  const std::string ambiguous =
      "'abc' names more than one task \u2014 abcd2345, abcx2345: say more of the id";
  expect_answer(ann({"show", "abc"}), 1, "", "qmr: refused: " + ambiguous + "\n");
  expect_answer(ann({"show", "abc", "--json"}), 1,
                "{\"error\":\"refused: " + ambiguous + "\"}\n");
  // Prefixes are matched by case, so "ABCD" does not find abcd2345.
  expect_answer(ann({"show", "ABCD"}), 1, "",
                "qmr: not found: no task whose id starts with 'ABCD'\n");
}

TEST_F(TaskGit, NewAndTheVerbsThatMoveATask) {
  craft_board();
  RunResult made = ann({"new", "Ship it", "--description", "soon", "--json"});
  ASSERT_EQ(made.code, 0) << made.err;
  std::smatch m;
  // The new id differs on each run, so it is read from the answer and built into the later
  // expectations. The author's id "ann" cannot match, being shorter than eight characters.
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex("\"id\":\"([a-z2-7]{8})\"")));
  const std::string id = m[1];
  expect_answer(made, 0,
                "{\"task\":{\"id\":\"" + id + "\",\"reference\":\"" + id +
                    "\",\"title\":\"Ship it\",\"description\":\"soon\",\"state\":\"not-started\","
                    "\"author\":{\"id\":\"ann\",\"kind\":\"person\"},\"created_at\":\"<now>\","
                    "\"assignee\":null,\"marks\":[],\"blocked_by\":[]}}\n");

  // One verb with the text answer and the JSON answer it must give.
  struct Step {
    std::vector<std::string> args;
    std::string text;
    std::string json;
  };
  // The order counts: a mark is set before it is cleared and a blocker added before it is removed,
  // so the task ends with neither. What remains is the state and the notes.
  const Step steps[] = {
      {{"state", id, "in-progress", "--reason", "on it"}, "task " + id + " is now in-progress\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"state-set\",\"state\":\"in-progress\"}\n"},
      {{"note", id, "half way"}, "task " + id + ": note added\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"note-added\"}\n"},
      {{"mark", id, "report-wanted"}, "task " + id + " is marked report-wanted\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"marked\",\"mark\":\"report-wanted\"}\n"},
      {{"unmark", id, "report-wanted"}, "task " + id + " is no longer marked report-wanted\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"unmarked\",\"mark\":\"report-wanted\"}\n"},
      // The answers name the blocker as it was typed.
      {{"blocked-by", id, "abcd"}, "task " + id + " is blocked by abcd\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"blocked\",\"blocker\":\"abcd\"}\n"},
      {{"unblock", id, "abcd"}, "task " + id + " is no longer blocked by abcd\n",
       "{\"id\":\"" + id + "\",\"outcome\":\"unblocked\",\"blocker\":\"abcd\"}\n"},
  };
  // Every step runs twice, first for text and then for JSON. The second run therefore also shows
  // that repeating a verb, such as marking a marked task or unblocking a free one, succeeds with
  // the same outcome.
  for (const Step& s : steps) {
    expect_answer(ann(s.args), 0, s.text, "", s.args[0]);
    std::vector<std::string> json = s.args;
    json.push_back("--json");
    expect_answer(ann(json), 0, s.json, "", s.args[0] + " --json");
  }
  // Left in place on purpose for the checks below, where the typed "abcx" must appear as the full
  // id abcx2345.
  expect_answer(ann({"blocked-by", id, "abcx"}), 0, "task " + id + " is blocked by abcx\n");
  // Four characters of the task's own id are given as the blocker, so the refusal has to come from
  // comparing the tasks found and not the typed words.
  expect_answer(ann({"blocked-by", id, id.substr(0, 4)}), 1, "",
                "qmr: refused: task " + id +
                    " cannot be blocked by itself \u2014 nothing would ever be able to unblock it\n");
  expect_answer(ann({"remark", id, "0123456789abcdef", "odd"}), 1, "",
                "qmr: not found: no change at 0123456789abcdef on task " + id + "\n");

  // Two "half way" notes and two moves are expected because the loop ran each step twice. The
  // marks and the first blocker are gone again, and the refused commands left nothing behind.
  expect_answer(ann({"show", id, "--json"}), 0,
                "{\"task\":{\"id\":\"" + id + "\",\"reference\":\"" + id +
                    "\",\"title\":\"Ship it\",\"description\":\"soon\",\"state\":\"in-progress\","
                    "\"author\":{\"id\":\"ann\",\"kind\":\"person\"},\"created_at\":\"<now>\","
                    "\"assignee\":null,\"marks\":[],\"blocked_by\":[\"abcx2345\"]},"
                    "\"claim\":{\"held_by\":null,\"since\":null},\"changes\":[],"
                    "\"notes\":[{\"author\":{\"id\":\"ann\",\"kind\":\"person\"},"
                    "\"written_at\":\"<now>\",\"text\":\"half way\",\"about\":null},"
                    "{\"author\":{\"id\":\"ann\",\"kind\":\"person\"},\"written_at\":\"<now>\","
                    "\"text\":\"half way\",\"about\":null}],\"concerns\":[],"
                    "\"moves\":[{\"by\":{\"id\":\"" + person_id() +
                    "\",\"kind\":\"person\"},\"state\":\"in-progress\",\"reason\":\"on it\"},"
                    "{\"by\":{\"id\":\"" + person_id() +
                    "\",\"kind\":\"person\"},\"state\":\"in-progress\",\"reason\":\"on it\"}]}\n");
  // The crafted tasks have no blockers, so the filter must drop them both.
  expect_answer(ann({"list", "--blocked"}), 0, id + " in-progress        Ship it  (blocked)\n");
}

TEST_F(TaskGit, MembersAndPeople) {
  craft_board();
  std::string dev = worktree("p-developer", "developer");
  // No QMR_ACTOR is passed, so the member's identity has to come from the worktree.
  RunResult who = task({"who", "--json"}, dev);
  ASSERT_EQ(who.code, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(who.out, m, std::regex("\"id\":\"([^\"]+)\"")));
  const std::string member = m[1];
  // Checks the shape only, a prefix, the role and eight characters, because the exact id is not
  // known beforehand.
  EXPECT_TRUE(std::regex_match(member, std::regex("[a-z0-9_]+-developer-[a-z2-7]{8}"))) << member;
  expect_answer(who, 0, "{\"actor\":{\"id\":\"" + member + "\",\"kind\":\"member\",\"role\":\"developer\"}}\n");
  expect_answer(task({"who"}, dev), 0, member + " (developer)\n");
  RunResult person = ann({"who", "--json"});
  expect_answer(person, 0, "{\"actor\":{\"id\":\"" + person_id() + "\",\"kind\":\"person\"}}\n");

  // Markings are a person's, for setting and for clearing alike.
  for (const char* verb : {"mark", "unmark"}) {
    // The mark is not on the task yet, so unmark is refused for who is asking before it matters
    // that there is nothing to clear.
    expect_answer(task({verb, "abcd", "released"}, dev), 1, "",
                  "qmr: refused: 'released' is a marking a person puts on a task, and this "
                  "session is one of the team's members \u2014 it can read the marking and "
                  "cannot set it. Ask for it on the task instead.\n",
                  verb);
  }
  // This mark stays on the task and must appear in the last answer of this test.
  expect_answer(ann({"mark", "abcd", "released"}), 0, "task abcd is marked released\n");

  // Only integrating says a member's task is done; a person closes one by hand.
  expect_answer(task({"state", "abcd", "done", "--json"}, dev), 1,
                "{\"error\":\"refused: task abcd2345's newest change was never integrated, "
                "and only integrating a task says it is done \u2014 a person can close it by "
                "hand\"}\n");
  expect_answer(task({"state", "abcd", "in-progress"}, dev), 0, "task abcd is now in-progress\n");
  expect_answer(ann({"state", "abcd", "done"}), 0, "task abcd is now done\n");

  // Only the two accepted changes of state appear as moves, in the order they were made. The
  // member's refused "done" leaves no trace.
  expect_answer(task({"show", "abcd", "--json"}, dev), 0,
                "{\"task\":{\"id\":\"abcd2345\",\"reference\":\"abcd2345\",\"title\":"
                "\"Fix the login\",\"description\":\"It fails\\non Mondays\",\"state\":"
                "\"done\",\"author\":{\"id\":\"bob\",\"kind\":\"person\"},\"created_at\":"
                "\"2026-01-01T10:00:00Z\",\"assignee\":null,\"marks\":[\"released\"],"
                "\"blocked_by\":[]},\"claim\":{\"held_by\":null,\"since\":null},"
                "\"changes\":[],\"notes\":[],\"concerns\":[],\"moves\":[{\"by\":{\"id\":\"" +
                    member + "\",\"kind\":\"member\",\"role\":\"developer\"},\"state\":"
                    "\"in-progress\",\"reason\":\"\"},{\"by\":{\"id\":\"" + person_id() +
                    "\",\"kind\":\"person\"},\"state\":\"done\",\"reason\":\"\"}]}\n");
}

TEST_F(TaskGit, ClaimsTakenRefusedAndReleased) {
  craft_board();
  std::string dev = worktree("p-developer", "developer");
  std::string member = task({"who"}, dev).out;
  // The text answer is the id followed by the role in brackets, so the id is everything before the
  // first space.
  member = member.substr(0, member.find(' '));

  expect_answer(task({"claim", "abcd"}, dev), 0, "task abcd is yours\n");
  // Claiming again is still its own.
  expect_answer(task({"claim", "abcd2345", "--json"}, dev), 0,
                "{\"id\":\"abcd2345\",\"outcome\":\"claimed\"}\n");
  // Somebody else's claim is an answer, exit 1.
  expect_answer(ann({"claim", "abcd"}), 1,
                "task abcd is held by " + member + " (developer) since <now>\n");
  // Being held by another is reported on stdout with an empty stderr, although the exit code is 1.
  // The refusals below use stderr instead.
  expect_answer(ann({"claim", "abcd", "--json"}), 1,
                "{\"id\":\"abcd\",\"outcome\":\"held-by\",\"by\":{\"id\":\"" + member +
                    "\",\"kind\":\"member\",\"role\":\"developer\"},\"since\":\"<now>\"}\n");
  // The holder is added after the title of the claimed task only.
  expect_answer(ann({"list"}), 0,
                "abcd2345 not-started        Fix the login  \u2014 " + member + " (developer)\n"
                "abcx2345 not-started        Write docs\n");
  expect_answer(ann({"list", "--unclaimed", "--json"}), 0,
                "{\"tasks\":[" + kDocsJson + "],\"concerns\":[]}\n");
  // A live claim is not taken over.
  expect_answer(ann({"take-over", "abcd"}), 1, "",
                "qmr: refused: the claim on task abcd2345 was made at <now> and is not past "
                "this project's timeout of 2 days \u2014 it is somebody's live session, not an "
                "orphan\n");
  // Once its holder lets go, the task can be claimed by ann, who was turned away above.
  expect_answer(task({"release", "abcd"}, dev), 0, "task abcd is free\n");
  expect_answer(ann({"claim", "abcd"}), 0, "task abcd is yours\n");
  expect_answer(ann({"take-over", "abcx"}), 1, "",
                "qmr: refused: no claim held on task abcx2345 \u2014 nothing to take over\n");
}

TEST_F(TaskGit, WhatTheBoardSupportsAndTheTrunk) {
  // This repository has no remote, so the board works offline. The test with an origin expects the
  // opposite for that one entry.
  expect_answer(ann({"supports"}), 0,
                "works offline              yes\n"
                "has web view               no\n"
                "can publish from remote    no\n"
                "tells somebody             no\n"
                "can mark                   yes\n"
                "can relate tasks           yes\n"
                "can fetch change           yes\n");
  // The expected hash is asked of git itself, so the answer must be the branch's real commit.
  expect_answer(ann({"trunk", "--json"}), 0,
                "{\"trunk\":{\"name\":\"main\",\"commit\":\"" + git({"rev-parse", "main"}) +
                    "\"}}\n");
  expect_answer(ann({"trunk"}), 0, "main " + git({"rev-parse", "main"}) + "\n");
}

TEST_F(TaskGit, ClaimsLiveOnOrigin) {
  craft_board();
  std::string origin = iso_.path("origin.git");
  make_dirs(origin);
  git({"init", "-q", "--bare"}, origin);
  git({"remote", "add", "origin", origin});
  // The board's refs are named outright, because pushing main alone would leave them behind.
  git({"push", "-q", "origin", "main", "refs/qmr/*:refs/qmr/*"});
  std::string other = iso_.path("other");
  // Runs from the root directory, since the clone's own directory does not exist yet.
  git({"clone", "-q", origin, other}, iso_.root());
  // A clone brings branches and tags only, so without this fetch the second checkout would have no
  // board.
  git({"fetch", "-q", "origin", "refs/qmr/*:refs/qmr/*"}, other);
  std::string dev = worktree("p-developer", "developer");

  expect_answer(task({"claim", "abcd"}, dev), 0, "task abcd is yours\n");
  // The claim has to be a ref on origin itself, as that is where the other clone can find it.
  // Releasing must remove it there again, which is checked further down.
  EXPECT_NE(git({"for-each-ref", "refs/claims/"}, origin), "");
  // The second clone never fetched the claim by hand, so qmr has to learn of it from origin. Only
  // the start of the answer is checked, as the rest holds the member's id and a time.
  RunResult held = task({"claim", "abcd"}, other, {{"QMR_ACTOR", "zoe"}});
  EXPECT_EQ(held.code, 1);
  EXPECT_NE(held.out.find("task abcd is held by "), std::string::npos) << held.out;
  expect_answer(task({"release", "abcd"}, dev), 0, "task abcd is free\n");
  EXPECT_EQ(git({"for-each-ref", "refs/claims/"}, origin), "");
  expect_answer(task({"claim", "abcd", "--json"}, other, {{"QMR_ACTOR", "zoe"}}), 0,
                "{\"id\":\"abcd\",\"outcome\":\"claimed\"}\n");
  expect_answer(ann({"supports", "--json"}), 0,
                "{\"works_offline\":false,\"has_web_view\":false,\"can_publish_from_remote\":false,"
                "\"tells_somebody\":false,\"can_mark\":true,\"can_relate_tasks\":true,"
                "\"can_fetch_change\":true}\n");
}

// Eight processes append 25 notes each, in one checkout (one log) or in eight worktrees
// (eight logs): every note is on the board and every log still verifies.
TEST_F(TaskGit, ManyWritersAtOnce) {
  craft_board();
  std::vector<std::string> dirs;
  for (int w = 0; w < 8; ++w) dirs.push_back(worktree("p-dev" + std::to_string(w), "developer"));
  for (bool one_log : {true, false}) {
    RunResult made = ann({"new", one_log ? "one log" : "eight logs", "--json"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(made.out, m, std::regex("\"id\":\"([a-z2-7]{8})\"")));
    const std::string id = m[1];
    // Each writer is a background subshell, and the closing wait keeps the shell alive until all
    // eight are done. Notes read "writer/number", from "0/0" to "7/24".
    std::string script = "for w in 0 1 2 3 4 5 6 7; do (\n";
    script += one_log ? "  cd \"$P\"\n" : "  cd \"$P/.worktrees/p-dev$w\"\n";
    // Normal output is thrown away and a failing command prints "failed", so an empty stdout means
    // that all 200 commands exited with 0.
    script +=
        "  k=0; while [ $k -lt 25 ]; do \"$QMR\" task note \"$ID\" \"$w/$k\" >/dev/null || "
        "echo failed; k=$((k+1)); done) &\n"
        "done; wait\n";
    RunResult r = iso_.run({"sh", "-c", script}, std::nullopt, std::nullopt,
                           {{"P", project_}, {"QMR", testing::qmr_binary()}, {"ID", id},
                            {"QMR_ACTOR", "ann"}, {"FAKE_KEYRING", iso_.path("keyring")}});
    EXPECT_EQ(r.out, "") << r.err;
    RunResult shown = ann({"show", id, "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    std::size_t notes = 0;
    // In this answer written_at belongs to notes alone, as the task itself uses created_at, so
    // counting the key counts the notes. Searching on from at + 1 keeps a match from being found
    // twice.
    for (std::size_t at = shown.out.find("\"written_at\""); at != std::string::npos;
         at = shown.out.find("\"written_at\"", at + 1))
      ++notes;
    // 8 writers times 25 notes is 200; a lost append gives fewer and a doubled one gives more.
    EXPECT_EQ(notes, 200u) << (one_log ? "one log" : "eight logs");
    // Eight members in one role on one machine are second names of one seat, which the
    // board says; what it must never say is that a log could not be read or was replaced.
    RunResult listed = ann({"list", "--json"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out.find("could not be read"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("was replaced"), std::string::npos) << listed.out;
  }
}

// Two members on a computer with no signing key yet write their first events at the same
// moment: the key both announce is the one the keychain keeps, so their verdicts verify.
TEST_F(TaskGit, FirstWritersAtOnceShareTheKeyTheKeychainKeeps) {
  craft_board();
  const std::string developer = worktree("p-dev", "developer");
  const std::string reviewer = worktree("p-rev", "reviewer");
  RunResult r = iso_.run(
      {"sh", "-c",
       "(cd \"$1\" && \"$QMR\" task note abcd one >/dev/null || echo failed) & "
       "(cd \"$2\" && \"$QMR\" task note abcd two >/dev/null || echo failed) & wait",
       "sh", developer, reviewer},
      std::nullopt, std::nullopt,
      // Each lookup takes a moment, so that both find no key before either stores one.
      {{"QMR", testing::qmr_binary()}, {"FAKE_KEYRING", iso_.path("keyring")},
       {"FAKE_KEYRING_LOOKUP_DELAY", "1"}});
  EXPECT_EQ(r.out, "") << r.err;

  // The fake keychain keeps the secret as a plain file, which lets the test see which seed won.
  const std::string seed = testing::read_file(iso_.path("keyring/quillmere-signing-key/qmr"));
  // The seed must be 32 bytes written as 64 hex digits. The check is fatal because the value is
  // used right after.
  auto parsed = parse_hex<32>(seed);
  ASSERT_TRUE(parsed) << seed;
  // Logs carry the public half only, so it is derived from the kept seed to compare with them.
  const std::string kept = hex_lower(SigningKey::from_seed(*parsed).public_key());
  std::vector<std::string> announced;
  static const std::regex key("\"public_key\":\"([0-9a-f]{64})\"");
  std::string refs = git({"for-each-ref", "--format=%(refname)", "refs/qmr/log/"});
  std::size_t at = 0;
  while (at < refs.size()) {
    std::size_t nl = refs.find('\n', at);
    const std::string ref = refs.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // git() cut the final newline, so the last ref has none after it. Setting at to the full size
    // then ends the loop.
    at = nl == std::string::npos ? refs.size() : nl + 1;
    if (ref == kOtherLog) continue;
    const std::string chunk = git({"show", ref + ":events-0001.jsonl"});
    for (std::sregex_iterator it(chunk.begin(), chunk.end(), key), end; it != end; ++it)
      announced.push_back((*it)[1]);
  }
  // Exactly two entries are wanted, one from each member's log. A missing announcement, a second
  // one or a key that lost the race would each break the match.
  EXPECT_EQ(announced, (std::vector<std::string>{kept, kept}));
}

// A log moved back is told until a person's listing has shown it: a member listing in
// its own worktree sees it too, and leaves it for the person.
TEST_F(TaskGit, ARewindIsToldUntilAPersonHasListedIt) {
  craft_board();
  ASSERT_EQ(ann({"note", "abcd", "one"}).code, 0);
  ASSERT_EQ(ann({"note", "abcd", "two"}).code, 0);
  // This listing reads the log at its newest commit, which gives the board something to compare
  // with once the ref has moved.
  ASSERT_EQ(ann({"list"}).code, 0);
  const std::string ref = "refs/qmr/log/" + person_id();
  const std::string tip = git({"rev-parse", ref});
  // Puts the ref one commit back. The last argument makes git do so only if the ref still stands
  // at tip.
  git({"update-ref", ref, tip + "^", tip});
  const std::string told =
      "{\"about\":null,\"message\":\"a member's log was replaced rather than added to, so what "
      "is on this board may be missing events somebody removed \u2014 " + ref +
      " no longer continues the history that checked out here (it stood at " + tip +
      " and that commit is not in this ref's past any more) \u2014 what it holds now may be "
      "missing events, or be another log entirely\"}";
  // Cuts the answer from the concerns key to its end, which works because that key comes last. If
  // it is missing, the whole answer is returned so that the failure shows it.
  auto concerns = [](const RunResult& r) {
    std::size_t at = r.out.find("\"concerns\":");
    return at == std::string::npos ? r.out : r.out.substr(at);
  };

  std::string dev = worktree("p-developer", "developer");
  // The second round proves that a member's first listing did not use the warning up.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(concerns(task({"list", "--json"}, dev)), "\"concerns\":[" + told + "]}\n") << i;
  // The person's first listing still tells it, and that showing settles it, so the next one is
  // empty.
  EXPECT_EQ(concerns(ann({"list", "--json"})), "\"concerns\":[" + told + "]}\n");
  EXPECT_EQ(concerns(ann({"list", "--json"})), "\"concerns\":[]}\n");
}

// gc removed a log's tip while it was written: the repair offered points the log back at
// its newest commit the repository still holds, which nothing reaches any more, and not at
// the older one last read here, so no event whose commit is still there is dropped.
TEST_F(TaskGit, ABrokenLogIsRepairedToItsNewestCommitStillHeld) {
  craft_board();
  ASSERT_EQ(ann({"note", "abcd", "one"}).code, 0);
  // Listing here makes the commit of "one" the last one read. The two later notes are then newer
  // than anything a listing has seen.
  ASSERT_EQ(ann({"list"}).code, 0);
  ASSERT_EQ(ann({"note", "abcd", "two"}).code, 0);
  ASSERT_EQ(ann({"note", "abcd", "three"}).code, 0);
  const std::string ref = "refs/qmr/log/" + person_id();
  const std::string missing = git({"rev-parse", ref});
  // Has to be asked before the object is deleted, since git must read the commit to find its
  // parent.
  const std::string kept = git({"rev-parse", missing + "^"});
  // A loose object lies in a directory named by the first two digits of its hash, in a file named
  // by the rest. Only the tip commit goes; its parent stays.
  fs::remove(project_ + "/.git/objects/" + missing.substr(0, 2) + "/" + missing.substr(2));

  RunResult broken = ann({"list"});
  EXPECT_EQ(broken.code, 0) << broken.err;
  // The command offered must name the ref, the commit to go to and the missing one as the expected
  // old value, so it cannot overwrite a ref that has moved since.
  EXPECT_NE(broken.out.find("git update-ref " + ref + " " + kept + " " + missing + "\n"),
            std::string::npos)
      << broken.out;
  // Runs the offered repair as it was printed. Afterwards "two" is back although no listing had
  // read it, and "three" is gone with its commit.
  git({"update-ref", ref, kept, missing});
  RunResult shown = ann({"show", "abcd"});
  EXPECT_NE(shown.out.find("two"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("three"), std::string::npos) << shown.out;
}

// A qmr killed at any moment of an append leaves every log readable.
TEST_F(TaskGit, KilledWritersLeaveNoLogWithheld) {
  craft_board();
  // The delay before each kill is worked out from i, which spreads the kills over the first
  // second: i=0 waits 0.00 seconds, i=1 waits 0.71 and i=2 waits 0.42. Errors from kill are
  // dropped because the writer may already have finished.
  std::string script =
      "i=0; while [ $i -lt 16 ]; do\n"
      "  \"$QMR\" task note abcd \"n$i\" >/dev/null 2>&1 & p=$!\n"
      "  sleep 0.$(( (i * 37) % 10 ))$(( i % 10 )); kill -9 $p 2>/dev/null; wait $p 2>/dev/null\n"
      "  i=$((i+1))\n"
      "done\n";
  RunResult r = iso_.run({"sh", "-c", script}, project_, std::nullopt,
                         {{"QMR", testing::qmr_binary()}, {"QMR_ACTOR", "ann"},
                          {"FAKE_KEYRING", iso_.path("keyring")}});
  EXPECT_EQ(r.code, 0) << r.err;
  RunResult listed = ann({"list", "--json"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  // Empty concerns mean that no log was reported as unreadable. The notes are not counted, since a
  // killed writer may or may not have got its note in.
  EXPECT_NE(listed.out.find("\"concerns\":[]}"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"abcd2345\""), std::string::npos);
}

}  // namespace
}  // namespace qmr
