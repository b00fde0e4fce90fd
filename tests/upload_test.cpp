// qmr upload, run as a person or the app runs it, against real repositories with a bare
// repository as origin.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_in;
using testing::git_text;

// Runs the qmr upload command in a temporary setting and compares its exit code, stdout and stderr
// exactly. The fixture holds a working repository and the path of a bare origin; each test brings
// the two into some state with plain git, runs the command and often reads origin's main
// afterwards to see whether it moved. Answers such as no-remote or diverged exit with 0, refusals
// and failures with 1, and wrong usage with 2. The last two tests put a shell script in front of
// git, to make one step fail or to record the environment git gets.
constexpr const char* kUsage = "qmr upload: usage: qmr upload <repo> [--json]\n";

class Upload : public ::testing::Test {
 protected:
  // Only the working repository is created here, without a commit or a remote. The origin is just
  // a path until a test calls init_bare, so tests can start from the states that come before being
  // online.
  Upload() : repo_(iso_.path("projects/proj")), origin_(iso_.path("origin.git")) {
    testing::init_repo(iso_, repo_);
  }

  // Starts the repository with one commit and puts it online.
  void online() {
    testing::init_bare(iso_, origin_);
    // The commit has to come before the push, since main does not exist as a ref until it has one.
    commit_file(iso_, repo_, "README.md", "hello\n", "start");
    git_in(iso_, repo_, {"remote", "add", "origin", origin_});
    git_in(iso_, repo_, {"push", "-q", "origin", "main"});
  }
  // Asks the bare repository itself rather than the remote-tracking ref in repo_, so it shows what
  // really arrived.
  std::string origin_main() { return git_text(iso_, origin_, {"rev-parse", "refs/heads/main"}); }
  std::string local_main() { return git_text(iso_, repo_, {"rev-parse", "refs/heads/main"}); }

  // Runs `qmr upload proj` in text and in JSON and checks both answers.
  void expect_result(const std::string& code, const std::string& branch_json) {
    auto text = iso_.qmr({"upload", "proj"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out, code + "\n");
    EXPECT_EQ(text.err, "");
    auto json = iso_.qmr({"upload", "--json", "proj"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"result\":\"" + code + "\",\"branch\":" + branch_json + "}\n");
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are built from iso_.
  testing::Isolated iso_;
  std::string repo_, origin_;
};

TEST_F(Upload, HelpAndUsage) {
  // Help wins over the surplus words, which without -h would be a usage error.
  auto help = iso_.qmr({"upload", "-h", "extra", "words"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out,
            "usage: qmr upload <repo> [--json]\n"
            "\n"
            "Puts the team's files (AGENTS.md, CLAUDE.md) of <repo>'s current branch\n"
            "online at origin: only as a fast-forward, only when every commit not yet\n"
            "online touches nothing else, never forced, never asking for a password.\n"
            "Otherwise nothing is pushed and the answer says why.\n"
            "\n"
            "  --json   answer as one JSON object\n");
  // In turn: no repository, only the option, two repositories, an unknown option, and an empty
  // name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"upload"}, {"upload", "--json"}, {"upload", "a", "b"}, {"upload", "-x"}, {"upload", ""}}) {
    auto r = iso_.qmr(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST_F(Upload, Refusals) {
  const EnvChanges no_home = {{"QMR_PROJECTS_DIR", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}, {"HOME", kUnsetEnv}};
  const std::string sentence =
      "neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) — set "
      "QMR_PROJECTS_DIR to the directory quillmere keeps its projects in";
  auto r = iso_.qmr({"upload", "proj"}, {}, {}, no_home);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr: " + sentence + "\n");
  // With --json the refusal goes to stdout as an object, and the plain sentence still goes to
  // stderr.
  r = iso_.qmr({"upload", "proj", "--json"}, {}, {}, no_home);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"refusal\":{\"code\":\"no-projects-dir\",\"params\":{},\"text\":\"" + sentence +
                       "\",\"details\":[],\"step\":null,\"exit\":1}}\n");
  EXPECT_EQ(r.err, "qmr: " + sentence + "\n");

  const std::string missing = iso_.path("projects/other");
  r = iso_.qmr({"upload", "--json", "other"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"refusal\":{\"code\":\"not-a-repository\",\"params\":{\"path\":\"" + missing +
                       "\"},\"text\":\"" + missing + " is not a git repository\",\"details\":[],\"step\":null,\"exit\":1}}\n");
  EXPECT_EQ(r.err, "qmr: " + missing + " is not a git repository\n");

  // An absolute path names the folder itself.
  r = iso_.qmr({"upload", repo_});
  // This repository has no commit yet and still gets an answer, so the missing remote is noticed
  // before the last commit is read. With a remote the same state is a failure, as
  // FailuresSayWhatFailed shows.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no-remote\n");
}

TEST_F(Upload, NoBranchNoRemoteNotOnline) {
  commit_file(iso_, repo_, "AGENTS.md", "# Agents\n", "start");
  expect_result("no-remote", "\"main\"");

  // There is still no remote at this point, so the answer also fixes the order: a detached HEAD is
  // reported ahead of a missing remote.
  git_in(iso_, repo_, {"checkout", "-q", "--detach"});
  expect_result("no-branch", "null");
  git_in(iso_, repo_, {"checkout", "-q", "main"});

  testing::init_bare(iso_, origin_);
  git_in(iso_, repo_, {"remote", "add", "origin", origin_});
  expect_result("branch-not-online", "\"main\"");

  // A ref that merely ends with the branch's name is another branch.
  git_in(iso_, repo_, {"push", "-q", "origin", "main:refs/heads/feature/main"});
  // git ls-remote matches a pattern against the tail of a ref name, so asking for "main" also
  // lists refs/heads/feature/main. The full name has to be compared.
  expect_result("branch-not-online", "\"main\"");
}

TEST_F(Upload, UploadsOnlyInstructionFiles) {
  online();
  expect_result("up-to-date", "\"main\"");

  commit_file(iso_, repo_, "AGENTS.md", "# Agents\n", "agents");
  commit_file(iso_, repo_, "docs/AGENTS.md", "# Docs\n", "docs agents");
  commit_file(iso_, repo_, ".claude/CLAUDE.md", "@../AGENTS.md\n", "claude");
  // Adding and then removing docs/AGENTS.md leaves no trace in the net difference, but both
  // commits are in the range. The four commits together also cover files in subfolders.
  git_in(iso_, repo_, {"rm", "-q", "docs/AGENTS.md"});
  git_in(iso_, repo_, {"commit", "-q", "-m", "drop docs agents"});
  auto r = iso_.qmr({"upload", "proj", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"result\":\"uploaded\",\"branch\":\"main\"}\n");
  EXPECT_EQ(origin_main(), local_main());

  commit_file(iso_, repo_, "CLAUDE.md", "@AGENTS.md\n", "claude");
  r = iso_.qmr({"upload", "proj"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "uploaded\n");
  EXPECT_EQ(origin_main(), local_main());
}

TEST_F(Upload, OtherChangesAreNeverPushed) {
  online();
  const std::string before = origin_main();

  // A commit that changes AGENTS.md and another file.
  testing::write_file(repo_ + "/AGENTS.md", "# Agents\n");
  testing::write_file(repo_ + "/README.md", "changed\n");
  git_in(iso_, repo_, {"add", "AGENTS.md", "README.md"});
  git_in(iso_, repo_, {"commit", "-q", "-m", "both"});
  expect_result("other-changes", "\"main\"");
  // Back to the online commit, so that the next case is judged alone; a leftover commit would give
  // the same answer for the wrong reason.
  git_in(iso_, repo_, {"reset", "-q", "--hard", before});

  // CLAUDE.md made a symbolic link.
  fs::create_symlink("AGENTS.md", repo_ + "/CLAUDE.md");
  // The name is an allowed one, so a check of names alone would let this through; the kind of
  // entry counts too.
  git_in(iso_, repo_, {"add", "CLAUDE.md"});
  git_in(iso_, repo_, {"commit", "-q", "-m", "link"});
  expect_result("other-changes", "\"main\"");
  git_in(iso_, repo_, {"reset", "-q", "--hard", before});

  // A merge commit in the range.
  git_in(iso_, repo_, {"checkout", "-q", "-b", "side"});
  commit_file(iso_, repo_, "AGENTS.md", "# Side\n", "side");
  git_in(iso_, repo_, {"checkout", "-q", "main"});
  // Both sides touch only allowed files, and main has its own commit so that git can't
  // fast-forward. What is left to refuse is the merge commit itself.
  commit_file(iso_, repo_, "CLAUDE.md", "@AGENTS.md\n", "main");
  git_in(iso_, repo_, {"merge", "-q", "--no-edit", "side"});
  expect_result("other-changes", "\"main\"");
  git_in(iso_, repo_, {"reset", "-q", "--hard", before});

  // An empty commit alone.
  git_in(iso_, repo_, {"commit", "-q", "--allow-empty", "-m", "empty"});
  // Touching no file at all does not count as touching only the allowed ones.
  expect_result("other-changes", "\"main\"");

  EXPECT_EQ(origin_main(), before);
}

TEST_F(Upload, DivergedAfterFetchingTheOnlineCommit) {
  online();
  const std::string other = iso_.path("other");
  git_in(iso_, iso_.root(), {"clone", "-q", origin_, other});
  git_in(iso_, other, {"config", "user.name", "Other"});
  git_in(iso_, other, {"config", "user.email", "other@example.invalid"});
  commit_file(iso_, other, "AGENTS.md", "# Theirs\n", "theirs");
  git_in(iso_, other, {"push", "-q", "origin", "main"});
  const std::string theirs = origin_main();

  // Both commits have "start" as their parent, so neither contains the other. The test never
  // fetches into repo_, so theirs can only get there through the command.
  commit_file(iso_, repo_, "AGENTS.md", "# Ours\n", "ours");
  expect_result("diverged", "\"main\"");
  // The online commit was fetched to decide, and nothing was pushed.
  git_in(iso_, repo_, {"cat-file", "-e", theirs + "^{commit}"});
  EXPECT_EQ(origin_main(), theirs);
}

TEST_F(Upload, FailuresSayWhatFailed) {
  // A branch without a commit yet: git says nothing (-q), so the step is named.
  testing::init_bare(iso_, origin_);
  git_in(iso_, repo_, {"remote", "add", "origin", origin_});
  const std::string reason = "git rev-parse exited 1 — could not read the last commit of main (has it any commit yet?)";
  auto r = iso_.qmr({"upload", "proj"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmr: the upload failed: " + reason + "\n");
  r = iso_.qmr({"upload", "proj", "--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"refusal\":{\"code\":\"upload-failed\",\"params\":{\"reason\":\"" + reason +
                       "\"},\"text\":\"the upload failed: " + reason + "\",\"details\":[],\"step\":null,\"exit\":1}}\n");
  EXPECT_EQ(r.err, "qmr: the upload failed: " + reason + "\n");

  // An origin that is not a repository: git's own first line is the reason.
  commit_file(iso_, repo_, "AGENTS.md", "# Agents\n", "start");
  git_in(iso_, repo_, {"remote", "set-url", "origin", iso_.path("gone.git")});
  r = iso_.qmr({"upload", "proj"});
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 returns 0 only if the text starts with the given string, so whatever git
  // adds after it is left open.
  EXPECT_EQ(r.err.rfind("qmr: the upload failed: fatal: '" + iso_.path("gone.git") +
                            "' does not appear to be a git repository",
                        0),
            0u)
      << r.err;
}

TEST_F(Upload, AStepGitFailsSilentlyIsNamed) {
  online();
  commit_file(iso_, repo_, "AGENTS.md", "# Ours\n", "ours");
  // The git subcommand to break, the exit code it gets, and the reason expected in the message.
  struct Case {
    std::string subcommand;
    int code;
    std::string reason;
  };
  auto fail_silently = [&](const Case& c) {
    // The spaces around $* make the subcommand match as a whole word wherever it stands among the
    // arguments. For ls-remote the script exits with 3 and prints nothing; other calls go on to
    // the real git, by absolute path so that the script does not call itself.
    testing::write_file(iso_.fake_bin() + "/git",
                        "#!/bin/sh\ncase \" $* \" in *\" " + c.subcommand + " \"*) exit " +
                            std::to_string(c.code) + ";; esac\nexec /usr/bin/git \"$@\"\n",
                        0755);
    auto r = iso_.qmr({"upload", "proj"});
    EXPECT_EQ(r.code, 1) << c.subcommand;
    EXPECT_EQ(r.out, "") << c.subcommand;
    EXPECT_EQ(r.err, "qmr: the upload failed: " + c.reason + "\n");
  };
  fail_silently({"ls-remote", 3, "git ls-remote exited 3 — could not ask origin for main"});
  fail_silently({"rev-list", 5, "git rev-list exited 5 — could not list the commits not yet online"});

  // Origin moved on to a commit this repository has not seen: it is fetched first.
  const std::string other = iso_.path("other");
  git_in(iso_, iso_.root(), {"clone", "-q", origin_, other});
  commit_file(iso_, other, "CLAUDE.md", "@AGENTS.md\n", "theirs");
  git_in(iso_, other, {"push", "-q", "origin", "main"});
  fail_silently({"fetch", 4, "git fetch exited 4 — could not fetch main from origin"});
}

TEST_F(Upload, GitNeverAsksAndActsOnTheProjectFolder) {
  online();
  const std::string log = iso_.path("git-env.log");
  // Each git run appends those of the five variables that are set, sorted, then a "--" line. An
  // unset variable leaves no line.
  testing::write_file(iso_.fake_bin() + "/git",
                      "#!/bin/sh\nenv | grep -E '^(GIT_TERMINAL_PROMPT|GCM_INTERACTIVE|GIT_NO_REPLACE_OBJECTS|GIT_DIR|GIT_WORK_TREE)=' | sort >> " + log +
                          "\necho -- >> " + log + "\nexec /usr/bin/git \"$@\"\n",
                      0755);
  // Both variables point away from the project; if git inherited them, it would act on another
  // place.
  auto r = iso_.qmr({"upload", "proj"}, {}, {}, {{"GIT_DIR", iso_.path("elsewhere")}, {"GIT_WORK_TREE", "/"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "up-to-date\n");
  // Every git run saw these, and no repository-locating variable.
  const std::string block = "GCM_INTERACTIVE=never\nGIT_NO_REPLACE_OBJECTS=1\nGIT_TERMINAL_PROMPT=0\n--\n";
  const std::string seen = testing::read_file(log);
  // Without this an empty log would pass, as the loop below would add no block and compare two
  // empty strings.
  ASSERT_FALSE(seen.empty());
  // The number of git runs is left open: whole blocks are added until the length is reached. A
  // block has 72 characters, so three runs give 216; an extra GIT_DIR line or a missing variable
  // in one run breaks the equality.
  std::string expected;
  while (expected.size() < seen.size()) expected += block;
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace qmr
