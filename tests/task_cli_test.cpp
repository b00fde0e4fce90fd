// The built qmr's task command up to the provider: its help and usage errors, the
// checkout it acts on and the session boundary, who is asking, and which board it opens.
// An empty board kept in git answers here, which shows how far a command got.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/coded.h"
#include "core/provider/member_id.h"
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

// The whole help text, compared byte for byte, so a change to the command's help must be made here
// too. The raw string starts right after its opening parenthesis and ends with a newline. Usage
// errors in text form print it after their one-line message, which is why many tests below append
// it.
const std::string kTaskUsage = R"USAGE(Usage:
  qmr task list [--state <state>]… [--mark <marking>]… [--mine|--unclaimed]
                [--blocked|--unblocked] [--since <time>]
  qmr task show <id>
  qmr task new <title> [--description <text>]
  qmr task state <id> <state> [--reason <text>]
  qmr task note <id> <text>
  qmr task remark <id> <commit> <text>
  qmr task record <id> --branch <branch> --commit <commit>
  qmr task claim <id>
  qmr task release <id>
  qmr task submit <id> --branch <branch> --commit <commit> [--ask <member>]
  qmr task verdict <request> approved [--findings <text>]
  qmr task verdict <request> changes --reasons <text>
  qmr task sync
  qmr task who
  qmr task supports
  qmr task trunk
  qmr task requests <id>
  qmr task standing <request>
  qmr task fetch <request>
  qmr task examine <request>
  qmr task take-over <id>
  qmr task diff <id>
  qmr task integrate <id> [--commit <commit>]
  qmr task mark <id> <marking>
  qmr task unmark <id> <marking>
  qmr task blocked-by <id> <blocker>
  qmr task unblock <id> <blocker>

Every command works on the project this checkout belongs to, and takes
--json to answer as one JSON object instead of text. --repo <path> names
another checkout instead, so nothing depends on the directory a process
happens to be standing in.

States: not-started, in-progress, waiting-for-person, being-checked,
ready-to-publish, done, paused.

Markings: released, report-wanted. A marking is a person's — a session
working in a role reads one and cannot set it, and where the work is kept
cannot tell the two apart the whole verb is refused, saying where to set it
instead.

<time> is ISO-8601 UTC with a date and a time: 2026-09-22T08:00:00Z, also
with fractional seconds or +00:00 instead of Z. Anything else is refused —
the same reading `qmr status --since` gets.

`--` ends the options: everything after it is a plain word, so a note may
begin with a dash (qmr task note 7 -- "- looked at the log").

Where the work is kept is the 'provider:' line of the project's AGENTS.md —
github (the default) or git, which keeps everything in this repository and
needs no account, no service and no network. An unknown name is refused.

Who is asking:
  the role      .agents/ROLE in the worktree the command runs in (written by
                `qmr <repo> <role>`); with none, the session is a person
  the machine   this machine's own name, asked of the operating system
  QMR_ACTOR     a person's own name (default: $USER). Ignored in a worktree
                that has a role — a member is not whatever it calls itself
  QMR_WORKTREE  set by `qmr <repo> <role>` on the pane it opens; this refuses
                a different checkout while it is set, through --repo or cd
                alike. Unsetting it is deliberate, not a boundary

--json shapes:
  list      {"tasks": [<task>, …], "concerns": [<concern>, …]}
  show      {"task": <task>, "claim": {"held_by": <actor>|null,
            "since": <time>|null}, "changes": […],
            "notes": [{"author", "written_at", "text",
            "about": "<commit>"|null}, …],
            "concerns": [<concern>, …],
            "moves": [{"by": <actor>, "state", "reason"}, …]|null} — null
            where a person cannot be told from a member
  new       {"task": <task>}
  sync      {"outcome": "synced"|"no-remote", "pushed": <n>, "fetched": <n>}
  who       {"actor": <actor>}
  supports  {"works_offline", "has_web_view", "can_publish_from_remote",
            "tells_somebody", "can_mark", "can_relate_tasks",
            "can_fetch_change"} — all booleans, all always there. Every one
            of them that is false has a verb that refuses; ask before you
            wait for something that will never happen
  trunk     {"trunk": {"name", "commit"}} — commit is null where the trunk
            has no commit yet
  requests  {"id": "<id>", "requests": [{"id", "task", "change",
            "asked_of": <actor>|null}, …]}
  standing  {"request", "standing": "none"|"recorded"|"unknown", "verdict",
            "reasons", "by", "at", "why"} — the same keys whichever it is;
            "reasons" carries what the check wrote either way
  fetch     {"request", "local_ref", "arrived": true|false, "change"} —
            local_ref points at the commit the change was offered at, not at
            wherever its branch stands now
  examine   {"examine": {"path", "commit"}} — the reviewer's checkout beside
            its worktree, now at the commit the change was offered at; the
            text answer is the path alone
  the rest  {"id": "<id>", "outcome": "<what happened>", …}
  a failure {"error": "<one sentence>"}
  <task>    {"id", "reference", "title", "description", "state", "author",
            "created_at", "assignee", "marks": [...], "blocked_by": [...]};
            <actor> {"id", "kind", "role"?}
  <concern> {"about": "<id>"|null, "message": "<sentence>"} — something the
            provider could not read, or read and could not believe

Exit status: 0 when it was done, 1 when the provider could not or would not
(a claim somebody else holds is 1 — the answer, not a fault), 2 for a usage
error.
)USAGE";

// Getting this with code 0 shows that a command passed the checks of checkout, session and
// identity and reached the board.
const std::string kEmptyBoard = "no tasks\n";

// Gives each test its own isolated folder with a git project "p" whose board is kept in git. The
// helpers build worktrees and run the built command in a chosen folder; who is asking follows from
// the role file, QMR_ACTOR or USER, so a test picks the identity by its folder and its environment
// changes.
class TaskCli : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(iso_.path("p"));
    // Messages are compared with this path, and the command prints resolved paths. They would
    // differ if the temporary folder were reached through a symbolic link.
    project_ = fs::canonical(iso_.path("p")).string();
    git({"init", "-q"});
    agents_md("provider: git\n");
    git({"add", "AGENTS.md"});
    // The commit is needed before any worktree can be added, and because it holds AGENTS.md, each
    // linked worktree checks out the git provider line too.
    git({"commit", "-q", "-m", "start"});
  }

  // Changes only the file in the main checkout. Nothing is committed, so worktrees added later
  // still get the committed line.
  void agents_md(std::string_view content) { write_file(project_ + "/AGENTS.md", content); }

  std::string git(const std::vector<std::string>& args, const std::string& dir = "") {
    std::vector<std::string> argv{"git", "-C", dir.empty() ? project_ : dir};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = iso_.run(argv);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value: a
    // failed git command is reported and the test goes on.
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  // A linked worktree of the project under .worktrees, with a role when one is given.
  std::string worktree(const std::string& name, std::optional<std::string> role) {
    std::string dir = project_ + "/.worktrees/" + name;
    // The worktree has to be added before the role is written, because git refuses to add one in a
    // folder that already has files. The branch takes the worktree's name.
    git({"worktree", "add", "-q", "-b", name, dir});
    if (role) {
      make_dirs(dir + "/.agents");
      write_file(dir + "/.agents/ROLE", *role + "\n");
    }
    return dir;
  }

  RunResult task(std::vector<std::string> args, const std::string& cwd,
                 const EnvChanges& extra = {}) {
    args.insert(args.begin(), "task");
    return iso_.qmr(args, cwd, std::nullopt, extra);
  }

  // As a person named ann.
  RunResult as_ann(std::vector<std::string> args, const std::string& cwd,
                   EnvChanges extra = {}) {
    // Goes in front, so the changes a test passes itself come after it.
    extra.insert(extra.begin(), {"QMR_ACTOR", "ann"});
    return task(std::move(args), cwd, extra);
  }

  Isolated iso_;
  std::string project_;
};

// Compares both streams whole, so a success must leave standard error empty and a refusal in text
// must leave standard output empty. `what` tells the cases of a loop apart when one fails.
void expect_answer(const RunResult& r, int code, const std::string& out, const std::string& err,
                   const std::string& what = "") {
  EXPECT_EQ(r.code, code) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
}

TEST_F(TaskCli, HelpWinsOverEverythingElse) {
  expect_answer(task({"--help"}, project_), 0, kTaskUsage, "");
  // --bogus would be a usage error by itself, and the folder is outside the project: help is
  // answered before options are judged or a checkout is needed.
  expect_answer(task({"show", "--bogus", "-h"}, iso_.root()), 0, kTaskUsage, "");
  // The test writes the outer quotes itself; json_quote supplies only the escaped text between
  // them.
  expect_answer(task({"--json", "nonsense", "--help"}, iso_.root()), 0,
                "{\"usage\":\"" + json_quote(kTaskUsage) + "\"}\n", "");
}

TEST_F(TaskCli, UsageErrorsInTextAndJson) {
  // One case for each way the words can be wrong: no command, an option of another command, a dash
  // word read as an option although it has spaces, an option without its value, and a time that
  // has a date but no hour.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{},
       "give a command: qmr task <list|show|new|state|note|remark|record|claim|release|submit|"
       "verdict|sync|who|supports|trunk|requests|standing|fetch|examine|take-over|diff|"
       "integrate|mark|unmark|blocked-by|unblock>"},
      {{"show", "7", "--mine"}, "--mine is not an option of 'qmr task show'"},
      {{"note", "7", "- looked at the log"}, "unknown option - looked at the log"},
      {{"new", "t", "--description"}, "--description needs a value"},
      {{"list", "--since", "2026-09-22"},
       "--since '2026-09-22' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)"},
  };
  for (const auto& [args, message] : cases) {
    // Found before any checkout is looked for.
    expect_answer(task(args, iso_.root()), 2, "", "qmr: " + message + "\n" + kTaskUsage, message);
    std::vector<std::string> json = args;
    // In front of everything, so the first case becomes "task --json" with no command at all. In
    // this form the error goes to standard output as one object, without the usage text, and the
    // exit code stays 2.
    json.insert(json.begin(), "--json");
    expect_answer(task(json, iso_.root()), 2, "{\"error\":\"" + json_quote(message) + "\"}\n", "",
                  message);
  }
}

TEST_F(TaskCli, TheCheckoutItActsOn) {
  // The folder exists but holds no repository, so the refusal is about the missing checkout and
  // not about a missing path.
  make_dirs(iso_.path("nowhere"));
  expect_answer(as_ann({"list"}, iso_.path("nowhere")), 1, "",
                "qmr: this is not a project's checkout \u2014 run qmr task from inside one of "
                "your repositories, or name one with --repo <path>\n");
  // Run from inside the good project, yet refused: a --repo that leads nowhere does not fall back
  // to the working directory. The message names the path given and drops the advice to use --repo.
  expect_answer(as_ann({"list", "--repo", iso_.path("nowhere"), "--json"}, project_), 1,
                "{\"error\":\"" + iso_.path("nowhere") + " is not a project's checkout\"}\n", "");
  // The last --repo counts.
  expect_answer(as_ann({"list", "--repo", iso_.path("nowhere"), "--repo=" + project_},
                       iso_.path("nowhere")),
                0, kEmptyBoard, "");
  // A checkout whose name begins or ends with a space is that folder, not a trimmed one,
  // read from its files (its top) or from git (a folder inside it).
  const std::string spaced = project_ + "/.worktrees/ spaced ";
  // Detached because git would otherwise name a new branch after the folder, and a branch name
  // cannot contain spaces. The list below also shows that a detached HEAD does not stop reading.
  git({"worktree", "add", "-q", "--detach", spaced});
  make_dirs(spaced + "/sub");
  // No role file is here, so the command runs as a person and needs the name ann.
  for (const std::string& cwd : {spaced, spaced + "/sub"}) expect_answer(as_ann({"list"}, cwd), 0, kEmptyBoard, "", cwd);
}

TEST_F(TaskCli, TheSessionActsOnlyFromItsOwnCheckout) {
  std::string dev = worktree("p-developer", "developer");
  // Names the session's checkout first and the other one second. Both runs below expect the same
  // text, so it must not depend on how the other checkout was chosen.
  std::string refusal = "qmr: this session was started in " + dev +
                        " and acts only from there \u2014 " + project_ +
                        " is another checkout. Ask in a note, or leave the work to whoever works "
                        "there\n";
  // By the working directory or by --repo alike.
  expect_answer(task({"list"}, project_, {{"QMR_WORKTREE", dev}}), 1, "", refusal);
  // The reverse of the run above: the working directory is the session's own, and only --repo
  // leads out of it.
  expect_answer(task({"list", "--repo", project_}, dev, {{"QMR_WORKTREE", dev}}), 1, "",
                refusal);
  // A folder that is gone is compared as written.
  expect_answer(task({"list"}, project_, {{"QMR_WORKTREE", iso_.path("gone")}}), 1, "",
                "qmr: this session was started in " + iso_.path("gone") +
                    " and acts only from there \u2014 " + project_ +
                    " is another checkout. Ask in a note, or leave the work to whoever works "
                    "there\n");

  // The same checkout through a link, or with a trailing slash; an empty value is no boundary.
  fs::create_directory_symlink(dev, iso_.path("link"));
  // Paths are compared by the folder they lead to, not by spelling. The role file in dev says who
  // is asking, so these runs need no QMR_ACTOR.
  for (const std::string& session : {iso_.path("link"), dev + "/", std::string()}) {
    expect_answer(task({"list"}, dev, {{"QMR_WORKTREE", session}}), 0, kEmptyBoard, "",
                  session);
  }
}

// The one other checkout a session may act from: the folder named like its worktree with
// ".examine" added. The command there must use the identity kept for the reviewer's worktree,
// although the examine checkout has a git directory of its own.
TEST_F(TaskCli, AReviewerInItsExamineCheckoutActsAsItself) {
  std::string reviewer = worktree("p-reviewer", "reviewer");
  std::string examine = project_ + "/.worktrees/p-reviewer.examine";
  git({"worktree", "add", "-q", "--detach", examine});
  // Has to run before the id is read below, as this first command is what creates the file.
  RunResult who = task({"who"}, examine, {{"QMR_WORKTREE", reviewer}});
  // Git keeps a linked worktree's own data under .git/worktrees/<name>, and the id lies there in a
  // file named after the role.
  std::string id = read_file(project_ + "/.git/worktrees/p-reviewer/qmr-actor-reviewer");
  // Cuts the newline that ends the file, so "host-reviewer-abcdefgh\n" is expected as
  // "host-reviewer-abcdefgh (reviewer)".
  expect_answer(who, 0, id.substr(0, id.size() - 1) + " (reviewer)\n", "");
  // regex_match must cover the whole file: the machine's slug, the role, eight characters of the
  // lower-case base32 alphabet and a single newline.
  EXPECT_TRUE(std::regex_match(id, std::regex(slug(machine_name()) + "-reviewer-[a-z2-7]{8}\n")))
      << id;
  // A second id here would make one reviewer look like two members.
  EXPECT_FALSE(fs::exists(project_ + "/.git/worktrees/p-reviewer.examine/qmr-actor-reviewer"));
}

TEST_F(TaskCli, APersonNamesThemself) {
  // Takes away the fallback name, so neither variable tells who is asking.
  const EnvChanges nobody = {{"USER", kUnsetEnv}};
  std::string unknown = "who is asking? set QMR_ACTOR to the name you work under";
  expect_answer(task({"list"}, project_, nobody), 2, "", "qmr: " + unknown + "\n" + kTaskUsage);
  // Unlike the errors found while reading the words, this one carries a code and params beside the
  // sentence.
  expect_answer(task({"list", "--json"}, project_, nobody), 2,
                "{\"error\":\"" + unknown + "\",\"code\":\"task-who-unknown\",\"params\":{}}\n",
                "");
  // Outer spaces are trimmed before the check, so the message quotes 'a b'. The usable USER is not
  // taken instead: a wrong QMR_ACTOR is an error, not a missing one.
  expect_answer(task({"list", "--json"}, project_, {{"QMR_ACTOR", " a b "}, {"USER", "ann"}}), 2,
                "{\"error\":\"QMR_ACTOR must be one word without spaces: 'a b'\","
                "\"code\":\"task-who-unknown\",\"params\":{}}\n",
                "");
  // A QMR_ACTOR of spaces alone counts as not set, so USER is read and named in the message. A tab
  // is refused like a space.
  expect_answer(task({"list"}, project_, {{"QMR_ACTOR", "  "}, {"USER", "x\ty"}}), 2, "",
                "qmr: USER must be one word without spaces: 'x\ty'\n" + kTaskUsage);

  // A person's events on this computer are kept under <machine>-person-<random>.
  expect_answer(task({"list"}, project_, {{"QMR_ACTOR", " ann "}}), 0, kEmptyBoard, "");
  // The main checkout keeps the id directly in .git. The name ann is not part of it.
  EXPECT_TRUE(std::regex_match(read_file(project_ + "/.git/qmr-actor-person"),
                               std::regex(slug(machine_name()) + "-person-[a-z2-7]{8}\n")));
}

TEST_F(TaskCli, AWorktreeIsOneMember) {
  std::string dev = worktree("p-developer", "developer");
  std::string git_dir = project_ + "/.git/worktrees/p-developer";
  // A member is not whatever QMR_ACTOR calls it.
  expect_answer(task({"list"}, dev, {{"QMR_ACTOR", "two words"}}), 0, kEmptyBoard, "");
  // ASSERT, because the refusals below depend on this file: its name is what records that the
  // worktree worked as developer.
  ASSERT_TRUE(fs::exists(git_dir + "/qmr-actor-developer"));

  // Only the role file changes; the id of the first role stays, and the two now disagree. The
  // command must refuse rather than create a second id for the same worktree.
  write_file(dev + "/.agents/ROLE", "reviewer\n");
  expect_answer(task({"list"}, dev), 1, "",
                "qmr: this worktree already works as developer \u2014 its member id is kept in "
                "its git directory \u2014 and .agents/ROLE now says reviewer. A worktree is one "
                "member: put developer back in .agents/ROLE, and start the other role in its own "
                "worktree with `qmr p reviewer`\n");
  // With no role file the session would count as a person, and QMR_ACTOR even gives a valid name.
  // The kept developer id still wins, so removing the file is no way to change identity.
  fs::remove(dev + "/.agents/ROLE");
  expect_answer(task({"list"}, dev, {{"QMR_ACTOR", "ann"}}), 1, "",
                "qmr: this worktree already works as developer \u2014 its member id is kept in "
                "its git directory \u2014 and .agents/ROLE now names no role. A worktree is one "
                "member: put developer back in .agents/ROLE, and work as a person from the "
                "project's main checkout\n");

  // A worktree that only ever worked as a person goes on as one.
  std::string plain = worktree("p-plain", std::nullopt);
  expect_answer(as_ann({"list"}, plain), 0, kEmptyBoard, "");
  // The second run is the real check: the first one leaves a person id behind, and finding it must
  // not be taken for an earlier role.
  expect_answer(as_ann({"list"}, plain), 0, kEmptyBoard, "");
  EXPECT_TRUE(fs::exists(project_ + "/.git/worktrees/p-plain/qmr-actor-person"));
}

TEST_F(TaskCli, AMemberIdThatCannotBeKeptStopsRecordingButNotReading) {
  std::string dev = worktree("p-developer", "developer");
  std::string file = project_ + "/.git/worktrees/p-developer/qmr-actor-developer";
  // A folder in the way also stops a test that runs as root, which missing write permission would
  // not.
  make_dirs(file);  // a folder where the id belongs: it can never be written
  // The board has no task 7, yet the answer is about the id and not the task: the identity is
  // settled before the task is looked up.
  expect_answer(task({"note", "7", "hello"}, dev), 1, "",
                "qmr: could not ask: this worktree's member id could not be kept in " + file +
                    " (Is a directory), so nothing is recorded under it: every command would act "
                    "as another member \u2014 make that folder writable and ask again\n");
  // Listing records nothing under the member's id, so the same broken file does not stop it.
  expect_answer(task({"list"}, dev), 0, kEmptyBoard, "");
}

TEST_F(TaskCli, WhereTheBoardIsKept) {
  // An unknown name is treated as a usage error, with code 2 and the help text. It does not fall
  // back to the default provider.
  agents_md("provider: gitx\n");
  std::string unknown = "unknown provider 'gitx' in AGENTS.md \u2014 known: github, git";
  expect_answer(as_ann({"list"}, project_), 2, "", "qmr: " + unknown + "\n" + kTaskUsage);
  expect_answer(as_ann({"list", "--json"}, project_), 2, "{\"error\":\"" + unknown + "\"}\n", "");

  // The word "provider" inside a heading is not a provider line, so the default, github, applies.
  // Without an origin it fails with code 1 and no usage text, since the command itself was well
  // formed.
  agents_md("# no provider line: GitHub\n");
  expect_answer(as_ann({"list"}, project_), 1, "",
                "qmr: could not ask: this checkout has no origin this provider can keep work on\n");
  expect_answer(as_ann({"list", "--json"}, project_), 1,
                "{\"error\":\"could not ask: this checkout has no origin this provider can keep "
                "work on\"}\n",
                "");
  // With an origin on GitHub the board is asked through gh, here a fake that is refused.
  git({"remote", "add", "origin", "git@github.com:acme/widget.git"});
  // Stands in for gh from here on, so the origin added above is only a setting in the repository
  // and no network is needed.
  testing::install_fake(iso_, "fake-gh", "gh");
  // Makes the fake exit with 1 and this text on standard error; the command must pass the text on
  // after "could not ask: ".
  const EnvChanges refused{{"FAKE_GH_CODE", "1"}, {"FAKE_GH_ERR", "HTTP 401: Bad credentials"}};
  expect_answer(as_ann({"list"}, project_, refused), 1, "",
                "qmr: could not ask: HTTP 401: Bad credentials\n");
  expect_answer(as_ann({"list", "--json"}, project_, refused), 1,
                "{\"error\":\"could not ask: HTTP 401: Bad credentials\"}\n", "");
}

TEST_F(TaskCli, ChecksOfTheCheckoutBeforeTheBoard) {
  // Only trunk minds a detached HEAD.
  git({"checkout", "-q", "--detach"});
  // HEAD stays detached to the end of this test, so the commands after this one also show that
  // they work in that state.
  expect_answer(as_ann({"trunk"}, project_), 1, "",
                "qmr: this checkout stands on a detached HEAD, so the AGENTS.md here is whatever "
                "commit it stands on \u2014 a change under review, perhaps \u2014 and not the "
                "trunk's: switch back to this worktree's own branch first (in a worktree qmr "
                "made, the branch is named after the worktree's directory), then ask again\n");
  RunResult who = as_ann({"who"}, project_);
  // A person's answer is the id alone, with no role in brackets, so the file with its newline is
  // the exact output.
  expect_answer(who, 0, read_file(project_ + "/.git/qmr-actor-person"), "");

  // record and submit name a commit that must resolve here; it is never read as an option.
  const std::string not_a_commit =
      " is not a commit in this checkout \u2014 pass a commit id or a branch name that resolves "
      "here";
  // The commit is checked before the task: 'nope' is refused here although task 7 does not exist
  // either.
  expect_answer(as_ann({"record", "7", "--branch", "b", "--commit", "nope"}, project_), 1, "",
                "qmr: refused: 'nope'" + not_a_commit + "\n");
  // The value is what follows the first "=", here "--output=out". Handed to git as an option, it
  // could make git write a file.
  expect_answer(
      as_ann({"submit", "7", "--branch", "b", "--commit=--output=out", "--json"}, project_), 1,
      "{\"error\":\"refused: '--output=out'" + not_a_commit + "\"}\n", "");
  // Shows that the word was not acted on: such an option would have left a file "out" in the
  // project.
  EXPECT_FALSE(fs::exists(project_ + "/out"));
  // HEAD resolves, so the command gets past the commit check and fails only at the empty board.
  expect_answer(as_ann({"record", "7", "--branch", "b", "--commit", "HEAD"}, project_), 1, "",
                "qmr: not found: no task whose id starts with '7'\n");

  // After --, a word that begins with a dash is the note's text.
  expect_answer(as_ann({"note", "7", "--", "- looked at the log"}, project_), 1, "",
                "qmr: not found: no task whose id starts with '7'\n");
}

}  // namespace
}  // namespace qmr
