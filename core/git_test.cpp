/*
 * Checks the git helpers at three levels: how failures and raw bytes come back from a run, how a
 * tree listing is parsed, and how the text predicates judge their input. The first test uses
 * scripted runners, so no git is started and each failure can be produced at will. The tree test
 * works on objects made in a test repository. The predicate tests are plain lists of accepted and
 * refused texts.
 */
#include "core/git.h"
#include "core/provider/git/log_git.h"

#include <gtest/gtest.h>

#include "tests/support/git_repo.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::RunCall;
using testing::ScriptedRunner;

// Answers every call alike, whatever its arguments. The lambda captures by value, so the texts
// live as long as the runner.
ScriptedRunner answering(int code, std::string out, std::string error) {
  return ScriptedRunner([=](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{out, error, code};
  });
}

TEST(GitHelpers, GitRunAndOutputTextWordSilentFailuresDifferently) {
  ScriptedRunner silent = answering(128, "", "");
  // With nothing on standard error, the exit status has to serve as the message. git_run names the
  // subcommand and output_text does not, a difference the two assertions hold fixed.
  EXPECT_EQ(git_run(sys::RunnerGit(silent, "/r"), {"rev-parse", "x"}).error(), LogError::git("git rev-parse exited 128"));
  EXPECT_EQ(sys::output_text(sys::RunnerGit(silent, "/r"), {"rev-parse", "x"}).error(), "git exited 128");
  ScriptedRunner loud = answering(1, "", "fatal: one\nfatal: two\n");
  // When git does say something, its first line becomes the message and the second is left out.
  EXPECT_EQ(git_run(sys::RunnerGit(loud, "/r"), {"cat-file"}).error(), LogError::git("fatal: one"));
  ScriptedRunner missing([](const RunCall&) -> Result<RawOutput, RunError> {
    return err(RunError{RunError::Kind::NotFound, "git", ""});
  });
  EXPECT_EQ(git_run(sys::RunnerGit(missing, "/r"), {"log"}).error(), LogError::git("git is not installed"));
  EXPECT_EQ(sys::output_text(sys::RunnerGit(missing, "/r"), {"log"}).error(), "git is not installed");
  // The runner's words, for callers that have always told them.
  EXPECT_EQ(sys::runner_words(sys::RunnerGit(missing, "/r").has_object("x").error()), "git: command not found");
  ScriptedRunner broken([](const RunCall&) -> Result<RawOutput, RunError> {
    return err(RunError{RunError::Kind::Io, "", "Permission denied"});
  });
  EXPECT_EQ(sys::runner_words(sys::RunnerGit(broken, "/r").has_object("x").error()), "Permission denied");
  EXPECT_EQ(sys::runner_words(sys::RunnerGit(loud, "/r").verify_commit("x").error()), "fatal: one");
  // Raw bytes come back untouched; the folder is turned into text.
  ScriptedRunner bytes = answering(0, std::string("a\xFF\0b", 4), "");
  // The length 4 is given because the text holds a NUL, where a plain C string would end.
  EXPECT_EQ(git_run(sys::RunnerGit(bytes, "/r\xFE"), {"cat-file"}).value(), std::string("a\xFF\0b", 4));
  // The byte 0xFE cannot occur in UTF-8, so in the -C argument it becomes U+FFFD, which is the
  // three bytes EF BF BD.
  EXPECT_EQ(bytes.calls()[0].args, (Args{"-C", "/r\xEF\xBF\xBD", "cat-file"}));
  // Or as text, what is not UTF-8 replaced.
  EXPECT_EQ(git_text(sys::RunnerGit(bytes, "/r"), {"ls-remote"}).value(), std::string("a\xEF\xBF\xBD\0b", 6));
  // One bad byte becomes three, so the 4 bytes become 6; the NUL is valid text and stays.
  EXPECT_EQ(sys::output_text(sys::RunnerGit(bytes, "/r"), {"ls-remote"}).value(),
            std::string("a\xEF\xBF\xBD\0b", 6));
  EXPECT_EQ(git_text(sys::RunnerGit(loud, "/r"), {"fetch"}).error(), LogError::git("fatal: one"));
}

TEST(GitHelpers, LsTree) {
  GitRepo repo;
  const sys::RunnerGit git(repo.runner(), repo.dir());
  // An empty tree is a success with no entries, not an error.
  EXPECT_TRUE(log_tree(git, repo.tree({})).value().empty());

  std::string blob = repo.blob("x\n");
  std::string sub = repo.tree({{"100644", "blob", blob, "inner"}});
  // git's listing puts a tab before the name, so a name that itself holds a tab and a space shows
  // that parsing does not cut it there.
  std::string tree = repo.tree({{"100644", "blob", blob, "a\tb c"},
                                {"040000", "tree", sub, "dir"},
                                {"100755", "blob", blob, "run.sh"}});
  auto entries = log_tree(git, tree);
  ASSERT_TRUE(entries.ok()) << log_error_text(entries.error());
  // The folder appears as one entry of its own; its file "inner" is not listed.
  EXPECT_EQ(entries.value(), (std::vector<TreeEntry>{{"100644", "blob", blob, "a\tb c"},
                                                     {"040000", "tree", sub, "dir"},
                                                     {"100755", "blob", blob, "run.sh"}}));

  // One name that is not UTF-8 fails the whole listing, the good entry "ok" included, and the
  // error names the tree.
  std::string bad = repo.tree({{"100644", "blob", blob, "ok"}, {"100644", "blob", blob, "n\xFF"}});
  EXPECT_EQ(log_tree(git, bad).error(), LogError::name_not_text(bad));

  auto missing = log_tree(git, "refs/heads/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, LogError::Kind::Git);
  EXPECT_EQ(missing.error().message, "fatal: Not a valid object name refs/heads/none");
}

TEST(GitHelpers, LooksLikeSecretFile) {
  for (const char* yes : {".env", "prod.env", ".env.local", "id.pem", "cert.p12", "credentials.json",
                          "service-account-prod.json", "terraform.tfstate.backup", "secrets.yaml",
                          "secrets.yml", ".git-credentials", "x.keystore"})
    EXPECT_TRUE(looks_like_secret_file(yes)) << yes;
  // Near misses: a bare ending, another extension, another letter case. ".envrc.sample" fails
  // because ".envrc" must match exactly and the ".env" prefix needs ".", "-" or "_" after it.
  for (const char* no : {"env", ".pem", "credentials.yaml", "README.md", "Secrets.yml", "key",
                         ".envrc.sample"})
    EXPECT_FALSE(looks_like_secret_file(no)) << no;
}

TEST(GitHelpers, OutsideTextsCheckedBeforeGit) {
  // The last name is UTF-8 with bytes above 0x7F, which must pass the control character check.
  for (const char* yes : {"main", "release/2.0", "feature-x", "a.b", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(valid_branch_name(yes)) << yes;
  // Each entry breaks a rule of valid_branch_name. "a/.b" and "a/b.lock/c" show that the rules on
  // dots and ".lock" hold for each part between slashes, not just for the whole name.
  for (const char* no : {"", "-x", "--upload-pack=evil", "+main", "HEAD", "@", "a..b", "a b", "a:b", "a~1",
                         "a^", "a?", "a*", "a[", "a\\b", "/a", "a/", "a//b", "a.", ".a", "a/.b",
                         "a.lock", "a/b.lock/c", "a@{1}", "a\x01", "a\x7f"})
    EXPECT_FALSE(valid_branch_name(no)) << no;
  // The length limits are tested from both sides: 7 and 64 digits pass, 6 and 65 fail.
  EXPECT_TRUE(looks_like_commit_id("abc1234"));
  EXPECT_TRUE(looks_like_commit_id(std::string(64, 'f')));
  EXPECT_FALSE(looks_like_commit_id("abc123"));
  EXPECT_FALSE(looks_like_commit_id(std::string(65, 'f')));
  // At 8 characters the length is fine, so it is the leading "-" that is refused. "HEAD~1234"
  // fails in the same way, on its letters and "~".
  EXPECT_FALSE(looks_like_commit_id("-abcdef1"));
  EXPECT_FALSE(looks_like_commit_id("HEAD~1234"));
}

}  // namespace
}  // namespace qmr
