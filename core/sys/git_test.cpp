// One contract for every git of the port: the same cases run against real git in a
// temporary repository and against the in-memory git, so that tests written against the
// in-memory one prove what real git would do. Ids are git's own, taken from real git.
#include "core/sys/git.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/githash.h"
#include "core/text.h"
#include "tests/support/git_repo.h"
#include "tests/support/isolated.h"
#include "tests/support/memory_git.h"
#include "tests/support/runners.h"

namespace qmr::sys {
namespace {

using testing::blob_in;
using testing::commit_in;
using testing::set_ref_in;
using testing::tree_in;

// Real git, every commit dated as the in-memory git dates them.
struct RealGit {
  // Members are built in this order and each later one reads an earlier one: runner takes its
  // environment from repo, and git takes the runner and the repository's folder. Moving a line
  // would hand an unbuilt object to the next.
  testing::GitRepo repo;
  testing::EnvRunner runner{dated(repo)};
  RunnerGit git{runner, repo.dir()};

  // A commit's id is a hash over its dates as well as its tree, parents and identity, so without
  // these two fixed dates kFirst and kSecond would differ from one run to the next.
  static EnvChanges dated(const testing::GitRepo& repo) {
    EnvChanges env = repo.isolated().env();
    env.emplace_back("GIT_AUTHOR_DATE", "1700000000 +0000");
    env.emplace_back("GIT_COMMITTER_DATE", "1700000000 +0000");
    return env;
  }
  void set_config(const std::string& key, const std::string& value) {
    repo.git({"config", key, value});
  }
  // A name under refs/ makes HEAD symbolic, even where that branch has no commit yet; anything
  // else is taken as an id and detaches HEAD. Without --no-deref, update-ref would follow a
  // symbolic HEAD: set_head(kFirst) on main would move main itself and leave HEAD attached.
  void set_head(const std::string& head) {
    if (head.starts_with("refs/"))
      repo.git({"symbolic-ref", "HEAD", head});
    else
      repo.git({"update-ref", "--no-deref", "HEAD", head});
  }
};

// Has the same three names as RealGit (git, set_config, set_head), since the typed cases below are
// compiled against both and reach the fixture through those names alone.
struct InMemoryGit {
  testing::MemoryGit git;
  void set_config(const std::string& key, const std::string& value) { git.set_config(key, value); }
  void set_head(const std::string& head) { git.set_head(head); }
};

// The test framework builds a new object of this class for every case, so each case starts from a
// new T and nothing one case stores is seen by another.
template <typename T>
class GitContract : public ::testing::Test {
 protected:
  T fixture;
  // Handing out the base type keeps the cases to what the port offers. HEAD, which the cases set
  // from outside, goes through fixture instead. The base class depends on T, so the cases have to
  // write this->git() and this->fixture.
  const Git& git() { return fixture.git; }
};

using Gits = ::testing::Types<RealGit, InMemoryGit>;
// Every TYPED_TEST of this suite is built and run once per type in Gits, so an expectation that
// holds for real git alone fails in the other run.
TYPED_TEST_SUITE(GitContract, Gits);

// The name and the address are part of the commit's text, so a change to either one changes kFirst
// and kSecond too.
const GitIdentity kLog{"quillmere", "event-log@quillmere.invalid"};
const std::string kX = "587be6b4c3f93f93c489c0111bba5596147a26cb";      // "x\n"
const std::string kBin = "05cdeae1de5695f6b3ab1ec954c911e61482face";    // "\xff\0bin"
const std::string kSub = "3703d25296a4468a5ac37d2c3c23930c3ddbd041";    // inner → x
const std::string kTree = "8e83b2d4900c9bb5483ff0776b4906a78cc9c385";
const std::string kFirst = "bdb6915101fa1f2fa6161224df67ee2e012005f4";  // kTree, no parent
const std::string kSecond = "5ec7174576b1d6dae3ab8c609235497dc106c0ad"; // kTree after kFirst
// Well formed but naming no object, so a case that uses it meets a failed lookup and not a name
// that cannot be read.
const std::string kMissing = "0123456789012345678901234567890123456789";

// The objects above, made through the port.
void make_objects(const Git& git) {
  // The objects are made from the bottom up, because a tree names the ids of its entries and a
  // commit those of its tree and parents. A failed ASSERT here leaves this helper only: the case
  // that called it goes on, and its later failures are mere consequences.
  ASSERT_EQ(blob_in(git, "x\n"), kX);
  // The length is given because the content has a zero byte in second place; built from the bare
  // literal, the string would stop after one byte and the blob would have another id.
  ASSERT_EQ(blob_in(git, std::string("\xff\0bin", 5)), kBin);
  ASSERT_EQ(tree_in(git, {{"100644", "blob", kX, "inner"}}), kSub);
  // Given out of order: git sorts a tree's name as if it ended in "/".
  ASSERT_EQ(tree_in(git, {{"100644", "blob", kX, "b"},
                          {"100755", "blob", kBin, "a.c"},
                          {"040000", "tree", kSub, "a"},
                          {"100644", "blob", kX, "a-b"},
                          {"120000", "blob", kX, "link"}}),
            kTree);
  ASSERT_EQ(git.commit_tree(kTree, {}, "qmr event log", kLog).value(), kFirst);
  // Needs kFirst to be stored already, as its parent. The message ends in a line feed, and the
  // commit's text read back below holds exactly that one, so the port must not add a second.
  ASSERT_EQ(git.commit_tree(kTree, {kFirst}, "two\n", kLog).value(), kSecond);
}

TYPED_TEST(GitContract, ObjectsAreStoredAsGitStoresThem) {
  const Git& git = this->git();
  make_objects(git);
  // This id is computed in the process, with no port involved, and must agree with what both gits
  // give the stored blob.
  EXPECT_EQ(git_blob_id("x\n", 40), kX);
  EXPECT_EQ(tree_in(git, {}), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");

  // The order follows from comparing the folder as "a/": after the shared "a" come '-' (0x2d), '.'
  // (0x2e) and '/' (0x2f), so the folder stands third, behind a-b and a.c. Sorted by bare name,
  // "a" would come first and the tree would have another id.
  EXPECT_EQ(git.ls_tree(kTree).value(), (std::vector<TreeEntry>{
                                            {"100644", "blob", kX, "a-b"},
                                            {"100755", "blob", kBin, "a.c"},
                                            {"040000", "tree", kSub, "a"},
                                            {"100644", "blob", kX, "b"},
                                            {"120000", "blob", kX, "link"}}));
  // A commit is accepted where a tree is asked for: kSecond is followed to its tree, kTree.
  EXPECT_EQ(git.ls_tree(kSecond).value(), git.ls_tree(kTree).value());

  // Answers keep the order and number of the questions. An object that is not there leaves an
  // empty slot, here the second, and does not make the whole read fail, so callers can match
  // answers to questions by index.
  auto objects = git.read_objects({kSecond, kMissing, kBin, kX}).value();
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0], (GitObject{kSecond, "commit",
                                   "tree " + kTree + "\nparent " + kFirst +
                                       "\nauthor quillmere <event-log@quillmere.invalid> "
                                       "1700000000 +0000\ncommitter quillmere "
                                       "<event-log@quillmere.invalid> 1700000000 +0000\n\ntwo\n"}));
  EXPECT_FALSE(objects[1].has_value());
  EXPECT_EQ(objects[2], (GitObject{kBin, "blob", std::string("\xff\0bin", 5)}));
  EXPECT_EQ(objects[3], (GitObject{kX, "blob", "x\n"}));
  EXPECT_TRUE(git.read_objects({}).value().empty());
  // The batch answers the same objects, viewing one buffer.
  auto batch = git.read_object_batch({kSecond, kMissing, kBin, kX}).value();
  ASSERT_EQ(batch.objects.size(), objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto& o = batch.objects[i];
    // This has to be an ASSERT: the comparison below dereferences objects[i], which is undefined
    // when the batch holds an object and the plain read does not.
    ASSERT_EQ(o.has_value(), objects[i].has_value());
    if (o) {
      EXPECT_EQ((GitObject{o->id, o->type, std::string(o->content)}), *objects[i]);
    }
  }
  EXPECT_TRUE(git.read_object_batch({}).value().objects.empty());
  EXPECT_EQ(git.read_blob(kBin).value(), std::string("\xff\0bin", 5));
}

// A batch's objects as read_objects gives them; each object's content lies in the
// buffer it holds.
std::vector<std::optional<GitObject>> objects_of(const ObjectBatch& batch) {
  // The result copies each content into a string of its own, so it can be compared after the batch
  // and its buffer are gone.
  std::vector<std::optional<GitObject>> out;
  for (const auto& o : batch.objects) {
    if (o) {
      // The pointer to the buffer is tested first, so a null one fails the check without being
      // followed. The end may equal the buffer's end, which also lets an empty content sit right
      // at it. It is an EXPECT because the ASSERT macros return nothing and cannot be used in a
      // function that returns a value.
      EXPECT_TRUE(o->bytes && o->content.data() >= o->bytes->data() &&
                  o->content.data() + o->content.size() <= o->bytes->data() + o->bytes->size())
          << o->id;
      out.emplace_back(GitObject{o->id, o->type, std::string(o->content)});
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

TYPED_TEST(GitContract, ReadingObjectsInTurns) {
  const Git& git = this->git();
  make_objects(git);
  // Answers of several megabytes come in many pieces.
  std::string large;
  // Grows to the first line end at or past 5 MiB (5,242,880 bytes). The lines are numbered, so a
  // piece that is lost, repeated or swapped changes the content and cannot pass unnoticed.
  for (int i = 0; large.size() < (5u << 20); ++i) large += "line " + std::to_string(i) + "\n";
  const std::string large_id = blob_in(git, large);
  const std::string empty_id = blob_in(git, "");
  auto reader = git.object_reader();
  // Each read answers as a batch of its own would, whatever was read before it.
  for (const std::vector<std::string>& revs : std::vector<std::vector<std::string>>{
           {kSecond + "^{tree}", kMissing},
           {},
           {kBin, kFirst + ":a/inner", kMissing, kSecond},
           {large_id, empty_id, kX, large_id},
           {kX}}) {
    // One reader serves all the turns, so bytes left over from one answer would turn up in the
    // next. The turns are mixed for that reason: an empty one between two others, a missing object
    // in the middle, and the large blob on both sides of an empty one.
    auto read = reader->read(revs);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(objects_of(*read), git.read_objects(revs).value());
  }
}

TYPED_TEST(GitContract, NamesOfObjects) {
  const Git& git = this->git();
  make_objects(git);
  // Given std::nullopt as the expected value, update_ref creates the ref and refuses if it exists
  // already.
  ASSERT_TRUE(git.update_ref("refs/qmr/log/a", kSecond, std::nullopt).ok());
  struct Case {
    std::string rev;
    std::optional<std::string> id;
  };
  // A full id comes back even when no object has it, but with ^{commit} the object must be read,
  // so the same id then gives none. "--default" has to be taken as a name that is not found, not
  // as an option of git.
  for (const Case& c : std::vector<Case>{{"refs/qmr/log/a", kSecond},
                                         {"qmr/log/a", kSecond},
                                         {"refs/qmr/log/b", std::nullopt},
                                         {kMissing, kMissing},  // a full id is not looked up
                                         {kMissing + "^{commit}", std::nullopt},
                                         {kFirst + "^{commit}", kFirst},
                                         {"refs/qmr/log/a^{tree}", kTree},
                                         {"refs/qmr/log/a:a-b", kX},
                                         {"refs/qmr/log/a:a/inner", kX},
                                         {"refs/qmr/log/a:none", std::nullopt},
                                         {"--default", std::nullopt}}) {
    // A name that leads nowhere is a successful answer holding nothing. The value() here opens the
    // Result, and what is compared is the optional inside it.
    EXPECT_EQ(git.rev_parse(c.rev).value(), c.id) << c.rev;
  }
  // Verified as a commit: git says nothing where a rev names no object, so the error says
  // it was silent; a rev that names another kind of object is refused in git's words.
  EXPECT_EQ(git.verify_commit("refs/qmr/log/a").value(), kSecond);
  EXPECT_EQ(git.verify_commit(kFirst).value(), kFirst);
  for (const std::string& rev : {std::string("refs/qmr/log/b"), kMissing, std::string("--default")})
    EXPECT_EQ(git.verify_commit(rev).error(), (GitError{GitError::Kind::Failed, "git rev-parse exited 1", 1})) << rev;
  // The silent failures above carry git's exit status as a third field. Where git gave words, as
  // here, that field keeps its default, so a message and a status are not both reported.
  EXPECT_EQ(git.verify_commit(kTree).error(),
            (GitError{GitError::Kind::Failed,
                      "error: " + kTree + "^{commit}: expected commit type, but the object dereferences to tree type"}));
  // Takes ids and ref names alike, and answers false, not an error, where there is no such object.
  EXPECT_TRUE(git.has_object(kFirst).value());
  EXPECT_TRUE(git.has_object("refs/qmr/log/a").value());
  EXPECT_FALSE(git.has_object(kMissing).value());
  EXPECT_FALSE(git.has_object("refs/qmr/log/b").value());
}

TYPED_TEST(GitContract, RefusalsInGitsWords) {
  const Git& git = this->git();
  make_objects(git);
  EXPECT_EQ(git.read_blob("refs/heads/none").error(),
            (GitError{GitError::Kind::Failed, "fatal: Not a valid object name refs/heads/none"}));
  // An id that is absent and an id of another kind of object are refused in the same words, so the
  // message cannot tell a caller which of the two it met.
  for (const std::string& rev : {kMissing, kTree})
    EXPECT_EQ(git.read_blob(rev).error().message, "fatal: git cat-file " + rev + ": bad file");
  EXPECT_EQ(git.ls_tree("refs/heads/none").error().message,
            "fatal: Not a valid object name refs/heads/none");
  EXPECT_EQ(git.ls_tree(kX).error().message, "fatal: not a tree object");
  // A key that is not set is an empty answer and not a failure; the value set below comes back
  // without a line feed.
  EXPECT_EQ(git.config("qmr.none").value(), std::nullopt);
  this->fixture.set_config("qmr.some", "a value");
  EXPECT_EQ(git.config("qmr.some").value(), "a value");
}

TYPED_TEST(GitContract, RefsMoveOnlyFromWhereTheyWereExpected) {
  const Git& git = this->git();
  make_objects(git);
  const std::string ref = "refs/qmr/log/a";
  // The common start of update_ref's refusals, not the repository's HEAD. The refusals of
  // delete_ref further down begin with "error: " and so do not use it.
  const std::string head = "fatal: update_ref failed for ref '" + ref + "': ";
  // The third argument is where the ref must stand for the move to happen. Naming a commit demands
  // that the ref exists, so on a ref that is not there yet the move is refused and nothing is
  // created.
  EXPECT_EQ(git.update_ref(ref, kFirst, kFirst).error().message,
            head + "cannot lock ref '" + ref + "': unable to resolve reference '" + ref + "'");
  ASSERT_TRUE(git.update_ref(ref, kFirst, std::nullopt).ok());
  EXPECT_EQ(git.update_ref(ref, kSecond, std::nullopt).error().message,
            head + "cannot lock ref '" + ref + "': reference already exists");
  // Asking for kSecond while also expecting kSecond does not pass as already done: the ref stands
  // at kFirst, and the expectation is what is compared.
  EXPECT_EQ(git.update_ref(ref, kSecond, kSecond).error().message,
            head + "cannot lock ref '" + ref + "': is at " + kFirst + " but expected " + kSecond);
  // The refused moves above must have left the ref where it was.
  EXPECT_EQ(git.rev_parse(ref).value(), kFirst);
  ASSERT_TRUE(git.update_ref(ref, kSecond, kFirst).ok());
  EXPECT_EQ(git.rev_parse(ref).value(), kSecond);

  // A delete, too, holds only while the ref names what was expected.
  EXPECT_EQ(git.delete_ref(ref, kFirst).error().message,
            "error: cannot lock ref '" + ref + "': is at " + kSecond + " but expected " + kFirst);
  EXPECT_EQ(git.delete_ref("refs/qmr/log/none", kFirst).error().message,
            "error: cannot lock ref 'refs/qmr/log/none': unable to resolve reference "
            "'refs/qmr/log/none'");
  ASSERT_TRUE(git.delete_ref(ref, kSecond).ok());
  EXPECT_EQ(git.rev_parse(ref).value(), std::nullopt);
  // The ref is put back because the clashes below need refs/qmr/log/a to exist.
  ASSERT_TRUE(git.update_ref(ref, kFirst, std::nullopt).ok());

  EXPECT_EQ(git.update_ref("refs/qmr/log/b", kMissing, std::nullopt).error().message,
            "fatal: update_ref failed for ref 'refs/qmr/log/b': cannot update ref "
            "'refs/qmr/log/b': trying to write ref 'refs/qmr/log/b' with nonexistent object " +
                kMissing);
  // A ref is never both a file and a folder of refs.
  for (const std::string& clash : {ref + "/old", std::string("refs/qmr/log")}) {
    // The clash is tried from both sides: a ref below the existing one (refs/qmr/log/a/old) and
    // one that is its folder (refs/qmr/log). In both messages the ref that exists is the one named
    // as being in the way.
    EXPECT_EQ(git.update_ref(clash, kFirst, std::nullopt).error().message,
              "fatal: update_ref failed for ref '" + clash + "': cannot lock ref '" + clash +
                  "': '" + ref + "' exists; cannot create '" + clash + "'");
  }
}

TYPED_TEST(GitContract, DanglingCommitsAreTheEndsOfWhatNothingReaches) {
  const Git& git = this->git();
  make_objects(git);
  // kFirst is kSecond's parent, so only kSecond dangles; a second child of kFirst too.
  EXPECT_EQ(git.dangling_commits().value(), std::vector<std::string>{kSecond});
  // Same tree and parent as kSecond, but another message, which is enough to give it an id of its
  // own.
  const std::string third = git.commit_tree(kTree, {kFirst}, "three", kLog).value();
  std::vector<std::string> both{kSecond, third};
  // The answer comes ordered by id, not by when the commits were made, so the expected list is
  // sorted before the comparison.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(git.dangling_commits().value(), both);
  // What a ref or HEAD reaches dangles no more.
  testing::set_ref_in(git, "refs/qmr/log/a", kSecond);
  EXPECT_EQ(git.dangling_commits().value(), std::vector<std::string>{third});
  // Detaches HEAD at the last dangling commit. HEAD counts as a holder like any ref, so nothing
  // dangles after this.
  this->fixture.set_head(third);
  EXPECT_EQ(git.dangling_commits().value(), std::vector<std::string>{});
}

TYPED_TEST(GitContract, ListingRefs) {
  const Git& git = this->git();
  make_objects(git);
  // The names are chosen to catch loose matching: refs/qmr/logs begins with the letters of
  // refs/qmr/log, and refs/claims/deeper/task-b lies one folder further down than a single *
  // reaches.
  for (const auto& [ref, id] : std::vector<std::pair<std::string, std::string>>{
           {"refs/qmr/log/b", kSecond},
           {"refs/qmr/log/a", kFirst},
           {"refs/qmr/logs", kFirst},
           {"refs/qmr/claims/x", kX},
           {"refs/claims/task-a", kX},
           {"refs/claims/deeper/task-b", kX}}) {
    ASSERT_TRUE(git.update_ref(ref, id, std::nullopt).ok()) << ref;
  }
  struct Case {
    std::string format;
    std::vector<std::string> patterns;
    std::string listing;
  };
  for (const Case& c : std::vector<Case>{
           {"%(objectname) %(refname)", {"refs/qmr/log/"},
            kFirst + " refs/qmr/log/a\n" + kSecond + " refs/qmr/log/b\n"},
           {"%(refname)", {"refs/qmr/log"}, "refs/qmr/log/a\nrefs/qmr/log/b\n"},
           {"%(refname)", {"refs/qmr/lo"}, ""},
           {"%(refname)", {"refs/qmr/log/a/"}, ""},
           {"%(refname)", {"refs/qmr/log/a"}, "refs/qmr/log/a\n"},
           {"%(refname)", {"refs/qmr/log/*"}, "refs/qmr/log/a\nrefs/qmr/log/b\n"},
           {"%(refname)", {"refs/qmr/*"}, "refs/qmr/logs\n"},
           {"%(objecttype) %(refname)", {"refs/qmr/"},
            "blob refs/qmr/claims/x\ncommit refs/qmr/log/a\ncommit refs/qmr/log/b\n"
            "commit refs/qmr/logs\n"},
           // Several patterns: one listing by name, a ref that more than one names once.
           {"%(refname)", {"refs/qmr/log/", "refs/claims/*"},
            "refs/claims/task-a\nrefs/qmr/log/a\nrefs/qmr/log/b\n"},
           {"%(refname)", {"refs/qmr/log/*", "refs/qmr/", "refs/qmr/log/a"},
            "refs/qmr/claims/x\nrefs/qmr/log/a\nrefs/qmr/log/b\nrefs/qmr/logs\n"}}) {
    std::string patterns;
    for (const std::string& p : c.patterns) patterns += " " + p;
    // A listing without a match is an empty text and not an error. The format and the patterns are
    // put in the failure's text because the cases have no names.
    EXPECT_EQ(git.list_refs(c.format, c.patterns).value(), c.listing) << c.format << patterns;
  }
}

TYPED_TEST(GitContract, ARepositoryOfItsOwnHasNoRemotes) {
  const Git& git = this->git();
  EXPECT_EQ(git.remotes().value(), std::vector<std::string>{});
  EXPECT_TRUE(no_origin(git).value());
  // Everything below that has to reach the remote must fail with this same error, whichever way it
  // travels. An empty source, as in ":refs/claims/a", asks for a delete, and "refs/claims/a:<id>"
  // is the lease saying where that ref must still stand.
  const GitError unknown{GitError::Kind::Failed, "fatal: 'origin' does not appear to be a git repository"};
  EXPECT_EQ(git.remote_refs("origin", "refs/claims/*").error(), unknown);
  EXPECT_EQ(git.fetch("origin", "refs/claims/a").error(), unknown);
  EXPECT_EQ(git.push("origin", ":refs/claims/a").error(), unknown);
  EXPECT_EQ(git.push("origin", ":refs/claims/a", "refs/claims/a:" + kMissing).error(), unknown);
  EXPECT_EQ(git.fetch_refs("origin", {"refs/qmr/a:refs/qmr/a", "refs/qmr/b:refs/qmr/b"}).error(), unknown);
  EXPECT_EQ(git.push_quietly("origin", ":refs/qmr/a").error(), unknown);
  EXPECT_EQ(git.push_leased("origin", kMissing, "refs/heads/main", kMissing).error(), unknown);
}

// A ref set outright moves from wherever it stood, but never to an object that is not there.
TYPED_TEST(GitContract, ARefSetOutrightNamesWhatItWasGiven) {
  const Git& git = this->git();
  make_objects(git);
  ASSERT_TRUE(git.set_ref("refs/changes/r1", kFirst).ok());
  // No expected value is given, so the second call overwrites the first. The same move through
  // update_ref with std::nullopt would be refused because the ref exists.
  ASSERT_TRUE(git.set_ref("refs/changes/r1", kSecond).ok());
  EXPECT_EQ(git.rev_parse("refs/changes/r1").value(), kSecond);
  EXPECT_EQ(git.set_ref("refs/changes/r2", kMissing).error(),
            (GitError{GitError::Kind::Failed,
                      "fatal: update_ref failed for ref 'refs/changes/r2': cannot update ref "
                      "'refs/changes/r2': trying to write ref 'refs/changes/r2' with nonexistent "
                      "object " + kMissing}));
  // The refusal must not leave a new ref behind that names nothing.
  EXPECT_EQ(git.rev_parse("refs/changes/r2").value(), std::nullopt);
}

// The work tree stands on the branch HEAD names, even one with no commit yet; detached, on none.
TYPED_TEST(GitContract, TheBranchesWorkTreesStandOn) {
  const Git& git = this->git();
  make_objects(git);
  // The branch has no ref yet, so a list drawn from the existing branches would miss it; the name
  // has to come from HEAD.
  this->fixture.set_head("refs/heads/unborn");
  EXPECT_EQ(git.checked_out_branches().value(), std::vector<std::string>{"refs/heads/unborn"});
  set_ref_in(git, "refs/heads/main", kFirst);
  this->fixture.set_head("refs/heads/main");
  EXPECT_EQ(git.checked_out_branches().value(), std::vector<std::string>{"refs/heads/main"});
  this->fixture.set_head(kFirst);
  EXPECT_EQ(git.checked_out_branches().value(), std::vector<std::string>{});
}

TYPED_TEST(GitContract, TheTypeOfAnObject) {
  const Git& git = this->git();
  make_objects(git);
  // HEAD is detached at a commit so that "HEAD" in the list below has something to resolve to.
  this->fixture.set_head(kFirst);
  for (const auto& [rev, type] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {kX, "blob"}, {kTree, "tree"}, {kFirst, "commit"}, {"HEAD", "commit"},
           {kFirst + "^{tree}", "tree"}, {kMissing, std::nullopt}, {"refs/heads/none", std::nullopt}})
    EXPECT_EQ(git.object_type(rev).value(), type) << rev;
}

// A repository of its own has one work tree, its folder.
TYPED_TEST(GitContract, ARepositoryOfItsOwnIsItsOnlyWorkTree) {
  const Git& git = this->git();
  auto listed = git.worktrees();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  // Both sides are resolved first, since a temporary folder may be reached through a link and git
  // may then spell it differently. The weak form is used because it also takes a path that does
  // not exist.
  EXPECT_EQ(std::filesystem::weakly_canonical(listed->front()), std::filesystem::weakly_canonical(git.folder()));
}

TYPED_TEST(GitContract, HeadIsNamedByItsBranchElseByItsCommit) {
  const Git& git = this->git();
  make_objects(git);
  testing::set_ref_in(git, "refs/heads/team/dev", kFirst);
  struct Case {
    std::string head;
    std::optional<std::string> name;
    std::optional<std::string> commit;
  };
  // On a branch the name is what follows refs/heads/, with its own slashes kept; detached, it is
  // the first seven digits of the commit (5ec7174 for kSecond). The unborn branch has a name but
  // no commit, so name and commit must be looked at separately.
  for (const Case& c : std::vector<Case>{
           {"refs/heads/team/dev", "team/dev", kFirst},
           {"refs/heads/fresh", "fresh", std::nullopt},  // no commit on it yet
           {kSecond, "5ec7174", kSecond},                // detached
       }) {
    this->fixture.set_head(c.head);
    EXPECT_EQ(git.head_name().value(), c.name) << c.head;
    EXPECT_EQ(git.rev_parse("HEAD").value(), c.commit) << c.head;
    auto head = git.worktree_head().value();
    EXPECT_EQ(head.kind, c.head.starts_with("refs/") ? WorktreeHead::Kind::Symbolic : WorktreeHead::Kind::Detached);
    EXPECT_EQ(head.target, c.head);
    EXPECT_EQ(git.head_ref().value(),
              c.head.starts_with("refs/") ? std::optional<std::string>(c.head) : std::nullopt);
    // Unlike head_name, this does not fall back to the commit: a detached HEAD gives none here,
    // and head_name gives the seven digits.
    EXPECT_EQ(git.short_symbolic_ref("HEAD").value(),
              c.head.starts_with("refs/") ? c.name : std::nullopt);
    EXPECT_EQ(git.head_commit().value(), c.commit) << c.head;
  }
  // A symbolic ref that does not exist is answered like one that is not symbolic, with none and no
  // error.
  EXPECT_EQ(git.short_symbolic_ref("refs/remotes/origin/HEAD").value(), std::nullopt);
}

TYPED_TEST(GitContract, FilesAsCommitted) {
  const Git& git = this->git();
  make_objects(git);
  testing::set_ref_in(git, "refs/heads/main", kSecond);
  this->fixture.set_head("refs/heads/main");
  EXPECT_EQ(git.head_subject().value(), "two\n");
  // The revision may be a branch or a commit id, and the path may lead down through folders, as
  // a/inner does below.
  EXPECT_EQ(git.file_at("main", "b").value(), "x\n");
  EXPECT_EQ(git.file_at(kFirst, "a/inner").value(), "x\n");
  EXPECT_EQ(git.file_at("main", "AGENTS.md").error().message,
            "fatal: path 'AGENTS.md' does not exist in 'main'");
  this->fixture.set_head("refs/heads/fresh");
  // With no commit there is no subject to give, and this is an error in git's words, not an empty
  // text.
  EXPECT_EQ(git.head_subject().error().message,
            "fatal: your current branch 'fresh' does not have any commits yet");
}

// Asked at the top of its work tree, git names its folders from there.
TYPED_TEST(GitContract, TheWorkTreeAndItsGitFolders) {
  const Git& git = this->git();
  namespace fs = std::filesystem;
  const fs::path top = fs::weakly_canonical(git.folder());
  auto dirs = git.checkout_dirs().value();
  // The answer can succeed and still hold nothing, which is how a folder without a work tree is
  // reported, so it is tested before it is used.
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(fs::weakly_canonical(dirs->top), top);
  ASSERT_TRUE(dirs->git_dir.has_value());
  EXPECT_EQ(fs::weakly_canonical(*dirs->git_dir), top / ".git");
  EXPECT_EQ(fs::weakly_canonical(git.git_dir().value()), top / ".git");
  // By default the path is relative to the port's own folder, so a caller running elsewhere must
  // not use it as it stands. Passing true, as below, gives a path that resolves the same from any
  // working folder.
  EXPECT_EQ(git.common_dir().value(), ".git");
  EXPECT_EQ(fs::weakly_canonical(git.common_dir(true).value()), top / ".git");
  EXPECT_EQ(git.git_path("info/exclude").value(), ".git/info/exclude");
}

TYPED_TEST(GitContract, CommitsHeldNowhereElse) {
  const Git& git = this->git();
  make_objects(git);
  testing::set_ref_in(git, "refs/heads/main", kSecond);
  this->fixture.set_head("refs/heads/main");
  // Counts the commits HEAD reaches and the given ones do not. From kSecond that is both commits
  // with nothing held, kSecond alone when kFirst is held, and none once kSecond is held, since it
  // brings its parent with it.
  for (const auto& [held, count] : std::vector<std::pair<std::vector<std::string>, std::size_t>>{
           {{}, 2}, {{kFirst}, 1}, {{kSecond}, 0}, {{kFirst, kSecond}, 0}})
    EXPECT_EQ(git.commits_held_nowhere(held).value(), count) << held.size();
}

TYPED_TEST(GitContract, CommitsNoRemoteHolds) {
  const Git& git = this->git();
  make_objects(git);
  this->fixture.set_head("refs/heads/main");
  // Nothing in the work tree or the index, and no commit yet.
  EXPECT_EQ(git.changed_files().value(), std::vector<std::string>{});
  // Before the first commit the count is an error and not 0, so a caller cannot take an empty
  // branch for one that is fully pushed.
  EXPECT_EQ(git.unpushed_commits().error().message,
            "fatal: ambiguous argument 'HEAD': unknown revision or path not in the working tree.");
  testing::set_ref_in(git, "refs/heads/main", kSecond);
  struct Case {
    std::optional<std::string> remote;  // what refs/remotes/origin/main names
    std::size_t unpushed;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 2}, {kFirst, 1}, {kSecond, 0}}) {
    // The remote's ref stays set for the cases that follow, so the case without one has to come
    // first; the ref then moves from kFirst to kSecond and the count falls from 2 to 1 to 0.
    if (c.remote) testing::set_ref_in(git, "refs/remotes/origin/main", *c.remote);
    EXPECT_EQ(git.unpushed_commits().value(), c.unpushed) << c.remote.value_or("none");
  }
}

TYPED_TEST(GitContract, WalkingHistory) {
  const Git& git = this->git();
  make_objects(git);
  // Forty zeros stand for the side of a change on which the file does not exist.
  const std::string zero(40, '0');
  const std::string y = blob_in(git, "y\n");
  const std::string link = blob_in(git, "a");
  // A file, a folder and their changes: a mode, a file becoming a folder and back, a link.
  const std::string tree_one = tree_in(git, {{"100644", "blob", kX, "a"}, {"040000", "tree", kSub, "d"}});
  // Against tree_one, a keeps its content and gains the executable mode, and the folder d becomes
  // a file. The third tree then turns d into a link and adds e.
  const std::string tree_two = tree_in(git, {{"100755", "blob", kX, "a"}, {"100644", "blob", y, "d"}});
  const std::string tree_three = tree_in(git, {{"100755", "blob", kX, "a"},
                                               {"120000", "blob", link, "d"},
                                               {"100644", "blob", y, "e"}});
  const std::string one = commit_in(git, tree_one);
  const std::string two = commit_in(git, tree_two, {one});
  const std::string three = commit_in(git, tree_three, {two});
  // Joins two histories that share no commit, and its tree is empty although three's is not. That
  // makes an empty list of changes below a rule for merges and not a sign that nothing differs.
  const std::string merge = commit_in(git, tree_in(git, {}), {three, kFirst});
  // Oldest first, with the root commit's files all as added. The M on a shows the same id twice
  // because only its mode changed. A folder replaced by a file is two changes, d added and d/inner
  // deleted, since changes are listed by file path.
  const std::vector<WalkedCommit> history{
      {one, {}, {{"A", zero, kX, "a"}, {"A", zero, kX, "d/inner"}}},
      {two, {one}, {{"M", kX, kX, "a"}, {"A", zero, y, "d"}, {"D", kX, zero, "d/inner"}}},
      {three, {two}, {{"T", y, link, "d"}, {"A", zero, y, "e"}}}};
  EXPECT_EQ(git.walk({three}).value(), history);
  EXPECT_EQ(git.walk({one + ".." + three}).value(),
            (std::vector<WalkedCommit>{history[1], history[2]}));
  EXPECT_EQ(git.walk({three, "^" + two}).value(), (std::vector<WalkedCommit>{history[2]}));
  EXPECT_TRUE(git.walk({two + ".." + one}).value().empty());
  // A merge shows no changes.
  auto merged = git.walk({merge, "^" + three, "^" + kFirst}).value();
  // Both parents are excluded, so the merge is the one commit left. Its parents are given in the
  // order they were committed in.
  EXPECT_EQ(merged, (std::vector<WalkedCommit>{{merge, {three, kFirst}, {}}}));
  EXPECT_FALSE(git.walk({kMissing}).ok());
  // Objects that exist but are no commits are passed over, while a missing one, just above, makes
  // the walk fail.
  EXPECT_TRUE(git.walk({kTree, kX}).value().empty());

  // The same changes between any two commits or trees, with both sides' modes; the side
  // without the file has none.
  const std::string none = "000000";
  // The fields are old mode, new mode, old id, new id, kind of change and path. Comparing the
  // modes is what shows the M on a to be a change of mode, since both of its ids are kX.
  EXPECT_EQ(git.changed_between(one, two).value(),
            (std::vector<FileChange>{{"100644", "100755", kX, kX, "M", "a"},
                                     {none, "100644", zero, y, "A", "d"},
                                     {"100644", none, kX, zero, "D", "d/inner"}}));
  // A commit can be compared with a bare tree. The file a is absent from the answer because its
  // mode and content are the same on both sides.
  EXPECT_EQ(git.changed_between(two, tree_three).value(),
            (std::vector<FileChange>{{"100644", "120000", y, link, "T", "d"}, {none, "100644", zero, y, "A", "e"}}));
  EXPECT_EQ(git.changed_between(three, tree_three).value(), std::vector<FileChange>{});
  // Names are given as stored, whatever they hold.
  const std::string odd = "a\tb\n\"c\"\xff";
  // The name holds a tab, a line feed, quotes and a byte that is not valid UTF-8. Printed for
  // people, git would put such a name in quotes with escapes, so the port must read the form in
  // which names end in a zero byte.
  EXPECT_EQ(git.changed_between(tree_in(git, {}), tree_in(git, {{"100644", "blob", kX, odd}})).value(),
            (std::vector<FileChange>{{none, "100644", zero, kX, "A", odd}}));
  EXPECT_EQ(git.changed_between("refs/heads/none", one).error().message,
            "fatal: ambiguous argument 'refs/heads/none': unknown revision or path not in the working tree.");
  EXPECT_EQ(git.changed_between(one, kMissing).error().message, "fatal: bad object " + kMissing);
  EXPECT_EQ(git.changed_between(kX, one).error().message, "fatal: unable to read tree " + kX);

  // Each commit with its tree and parents, in any order; a tree or a blob adds nothing.
  auto commit_trees = [&git](const std::vector<std::string>& revisions) -> Result<std::string, GitError> {
    std::string listing;
    // The lines arrive without their line feed, so it is added back here to make the listing
    // comparable as one text.
    auto done = git.commit_trees(revisions, [&listing](std::string_view line) {
      listing.append(line);
      listing += '\n';
    });
    if (!done) return err(std::move(done.error()));
    return listing;
  };
  auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t nl = text.find('\n', at);
      // On a last line without a line feed, nl is npos and nl - at is far too large; substr cuts
      // it to what is left, and the next line then ends the loop.
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // A line is the commit, its tree and its parents, set apart by spaces. The root commit has no
  // parents, but the space before them stays, so its line ends in a space.
  std::vector<std::string> listed{one + " " + tree_one + " ", two + " " + tree_two + " " + one,
                                  three + " " + tree_three + " " + two};
  std::sort(listed.begin(), listed.end());
  auto trees = commit_trees({three, kTree, kX});
  ASSERT_TRUE(trees.ok()) << trees.error().message;
  // Checked here because sorted_lines gives the same result with or without the last line feed.
  EXPECT_EQ(trees->back(), '\n');
  EXPECT_EQ(sorted_lines(*trees), listed);
  EXPECT_EQ(commit_trees({three, "^" + two}).value(), three + " " + tree_three + " " + two + "\n");
  EXPECT_EQ(commit_trees({merge, "^" + three, "^" + kFirst}).value(),
            merge + " " + git.rev_parse(merge + "^{tree}").value().value() + " " + three + " " + kFirst + "\n");
  EXPECT_FALSE(commit_trees({kMissing}).ok());

  EXPECT_TRUE(git.is_ancestor(one, three).value());
  // A commit counts as its own ancestor.
  EXPECT_TRUE(git.is_ancestor(three, three).value());
  EXPECT_FALSE(git.is_ancestor(three, one).value());
  EXPECT_FALSE(git.is_ancestor(kFirst, three).value());
  // A missing commit is an error and not "no", so a caller can tell unrelated history, as on the
  // line above, from history it does not have.
  EXPECT_FALSE(git.is_ancestor(kMissing, three).ok());

  // Sizes are those of the stored content. A tree's entry takes its mode, a space, the name, a
  // zero byte and 20 bytes of id: a-b and a.c make 31 each, the folder a 28 (its mode is stored as
  // 40000), b 29 and link 32, together 151.
  EXPECT_EQ(git.object_infos({kX, kMissing, kTree, kFirst + "^{tree}"}).value(),
            (std::vector<std::optional<ObjectInfo>>{
                ObjectInfo{"blob", 2}, std::nullopt, ObjectInfo{"tree", 151}, ObjectInfo{"tree", 151}}));
}

// What setting a project up asks of a repository whose work tree holds nothing: its own
// settings, the files `add -A` would take, what the index holds of a path, and the
// subjects and names of its recent commits.
TYPED_TEST(GitContract, WhatSettingUpAProjectAsks) {
  const Git& git = this->git();
  EXPECT_EQ(std::filesystem::weakly_canonical(git.top_level().value().value()),
            std::filesystem::weakly_canonical(git.folder()));
  EXPECT_EQ(git.local_config("quillmere.made").value(), std::nullopt);
  EXPECT_EQ(git.config_matching("^quillmere\\.").value(), "");
  // This call hands over git's exit status instead of judging it: 1 means that nothing matched,
  // where config_matching above turns the same case into an empty text.
  EXPECT_EQ(git.scoped_config_matching("^quillmere\\.").value().code, 1);
  ASSERT_EQ(git.set_local_config("quillmere.made", "true").value().code, 0);
  ASSERT_EQ(git.set_local_config("quillmere.other", "a b").value().code, 0);
  EXPECT_EQ(git.local_config("quillmere.made").value(), "true");
  EXPECT_EQ(git.config_matching("^quillmere\\.(made|other)$").value(),
            "quillmere.made true\nquillmere.other a b\n");
  EXPECT_EQ(git.scoped_config_matching("^quillmere\\.made$").value().out, "local\tquillmere.made true\n");

  std::vector<std::string> listed;
  // The callback's answer says whether to stop: false asks for the next name.
  ASSERT_TRUE(git.list_files(std::nullopt, [&listed](std::string_view name) {
                   listed.emplace_back(name);
                   return false;
                 }).ok());
  EXPECT_EQ(listed, std::vector<std::string>{});
  // Neither path is in the work tree or the index, and there is no commit yet. Each question must
  // still be answered with "no" or an empty text, and taking back what was not staged must
  // succeed, because setting up starts from this state.
  for (const std::string path : {"AGENTS.md", "docs/AREA.md"}) {
    EXPECT_FALSE(git.is_ignored(path).value()) << path;
    EXPECT_FALSE(git.is_tracked(path).value()) << path;
    EXPECT_EQ(git.index_entries(path).value(), "") << path;
    EXPECT_FALSE(git.intent_to_add(path).value()) << path;
    EXPECT_FALSE(git.path_changed(path).value()) << path;
    EXPECT_TRUE(git.unstage(path).ok()) << path;
  }
  EXPECT_EQ(git.staged_names().value().out, "");

  EXPECT_EQ(git.recent_history(5).error().message,
            "fatal: your current branch 'main' does not have any commits yet");
  const std::string d = tree_in(git, {{"100644", "blob", blob_in(git, "2"), "b.txt"}});
  // The argument changes a.txt alone; d/b.txt has the same blob in each tree made here, so the
  // second commit must not list it.
  auto files = [&](const std::string& a) {
    return tree_in(git, {{"100644", "blob", blob_in(git, a), "a.txt"}, {"040000", "tree", d, "d"}});
  };
  const std::string one = git.commit_tree(files("1"), {}, "one", kLog).value();
  const std::string two = git.commit_tree(files("3"), {one}, "two\n\nbody", kLog).value();
  testing::set_ref_in(git, "refs/heads/main", two);
  // The newest commit comes first. Each record begins with the byte 0x1e, then the subject without
  // its body, an empty line and the files it changed; the root commit lists everything it holds.
  // Take care with new subjects here: a C++ hex escape swallows the hex digits that follow, so one
  // beginning with a to f must be split off into a literal of its own.
  EXPECT_EQ(git.recent_history(5).value(), "\x1etwo\n\na.txt\n\x1eone\n\na.txt\nd/b.txt\n");
  EXPECT_EQ(git.recent_history(1).value(), "\x1etwo\n\na.txt\n");
}

TEST(RunnerGit, OriginIsOneRemoteByItsName) {
  RealGit real;
  // A remote whose name merely begins with origin; a search for the bare word in git's list would
  // take it for origin.
  real.repo.git({"remote", "add", "origin-two", "/nowhere"});
  EXPECT_EQ(real.git.remotes().value(), std::vector<std::string>{"origin-two"});
  EXPECT_TRUE(no_origin(real.git).value());
  EXPECT_EQ(origin_url(real.git), std::nullopt);
  real.repo.git({"remote", "add", "origin", "/nowhere"});
  EXPECT_EQ(real.git.remotes().value(), (std::vector<std::string>{"origin", "origin-two"}));
  EXPECT_FALSE(no_origin(real.git).value());
  EXPECT_EQ(origin_url(real.git), "/nowhere\n");
  // A folder that is not there must give an error. Answering "no origin" would make a wrong path
  // look like a project without a remote.
  EXPECT_EQ(no_origin(RunnerGit(real.runner, real.repo.dir() + "/none")).error().kind,
            GitError::Kind::Failed);
  // The name comes with blanks on both sides and on the second line, and still has to be found:
  // lines are compared one at a time, after trimming.
  testing::ScriptedRunner answering([](const testing::RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"upstream\n  origin \n", "", 0};
  });
  EXPECT_FALSE(no_origin(RunnerGit(answering, "/r")).value());
}

// Every read of the board asks whether origin is there: answered "no" from the files git
// would read where none of them names it, and by git wherever a file, an escape, an
// include or the environment could.
TEST(RunnerGit, NoOriginIsReadFromTheFilesOnlyWithoutDoubt) {
  struct Case {
    std::string name;
    std::function<void(RealGit&)> make;
    bool origin;
    bool asks_git;
    std::string in = "";  // a folder below the repository's, when not its own
    EnvChanges env = {};
  };
  // Writes the old content back with the new text behind it, since write_file is given the whole
  // file: the repository's own settings have to survive for git to open it still.
  const auto append = [](const std::string& path, const std::string& text) {
    testing::make_dirs(std::filesystem::path(path).parent_path().string());
    std::string before = std::filesystem::exists(path) ? testing::read_file(path) : "";
    testing::write_file(path, before + text);
  };
  const auto home = [](RealGit& r) { return r.repo.isolated().home(); };
  // In each case origin says what git would answer and asks_git whether a process may be started
  // to learn it. The escape makes clean_file refuse through its backslash, though the word itself
  // is not in the file. The folder inside the work tree has no .git, so git_dirs_of finds nothing
  // there and git is asked even though there is no origin.
  const std::vector<Case> cases = {
      {"no remote", [](RealGit&) {}, false, false},
      {"another remote", [](RealGit& r) { r.repo.git({"remote", "add", "upstream", "/x"}); }, false, false},
      {"origin", [](RealGit& r) { r.repo.git({"remote", "add", "origin", "/x"}); }, true, true},
      {"origin spelt with an escape",
       [&](RealGit& r) { append(r.repo.dir() + "/.git/config", "[remote \"or\\igin\"]\n\turl = /x\n"); }, true, true},
      {"origin in the home folder's file",
       [&](RealGit& r) { append(home(r) + "/.gitconfig", "[remote \"origin\"]\n\turl = /x\n"); }, true, true},
      {"origin in an included file",
       [&](RealGit& r) {
         // The name stands in a file config_never_mentions does not open. It is the word "include"
         // in the file that names it which raises the doubt.
         append(home(r) + "/more", "[remote \"origin\"]\n\turl = /x\n");
         append(home(r) + "/.config/git/config", "[include]\n\tpath = " + home(r) + "/more\n");
       },
       true, true},
      {"origin through the environment", [](RealGit&) {}, true, true, "",
       {{"GIT_CONFIG_PARAMETERS", "'remote.origin.url'='/x'"}}},
      {"origin in a work tree's own file",
       [](RealGit& r) {
         // The extension has to be turned on first. Without it, --worktree writes to the
         // repository's ordinary configuration, and the case would no longer be about a work
         // tree's own file.
         r.repo.git({"config", "extensions.worktreeConfig", "true"});
         r.repo.git({"config", "--worktree", "remote.origin.url", "/x"});
       },
       true, true},
      {"a linked work tree", [](RealGit& r) { r.repo.git({"worktree", "add", "-q", "--detach", r.repo.dir() + "/wt", r.repo.commit(r.repo.files({{"a", "a\n"}}))}); },
       false, false, "wt"},
      {"a linked work tree of a project with origin",
       [](RealGit& r) {
         // The linked work tree has no configuration with this remote in its own git folder; the
         // setting is in the project's, which is found through the commondir file.
         r.repo.git({"remote", "add", "origin", "/x"});
         r.repo.git({"worktree", "add", "-q", "--detach", r.repo.dir() + "/wt", r.repo.commit(r.repo.files({{"a", "a\n"}}))});
       },
       true, true, "wt"},
      {"a folder inside the work tree", [](RealGit& r) { testing::make_dirs(r.repo.dir() + "/sub"); }, false, true,
       "sub"},
  };
  for (const Case& c : cases) {
    RealGit real;
    c.make(real);
    const std::string folder = c.in.empty() ? real.repo.dir() : real.repo.dir() + "/" + c.in;
    testing::RecordingRunner recording(real.runner);
    RunnerGit git(recording, folder, c.env);
    auto has = git.has_origin();
    ASSERT_TRUE(has.ok()) << c.name << ": " << has.error().message;
    EXPECT_EQ(*has, c.origin) << c.name;
    // Compared as "at all", so the port may need more than one call to git where it asks.
    EXPECT_EQ(recording.count("git") > 0, c.asks_git) << c.name;
    // A second port puts the question to git itself, so that the table's own expectation is tested
    // and a wrong entry cannot agree with a wrong reading of the files.
    RunnerGit asked(real.runner, folder, c.env);
    auto names = asked.remotes();
    ASSERT_TRUE(names.ok()) << c.name;
    EXPECT_EQ(std::find(names->begin(), names->end(), "origin") != names->end(), c.origin) << c.name << ": git";
  }
}

// Every `qmr task` verb first asks where its checkout's top is: read from the files of a
// plain work tree, git's answer to the letter, and asked of git wherever it could differ.
TEST(RunnerGit, CheckoutDirsAreReadFromThePlainFiles) {
  // The function both prepares the repository and returns the folder to ask from, because for some
  // cases that folder does not exist before.
  struct Case {
    std::string name;
    std::function<std::string(RealGit&)> folder;  // made, and answered
    bool asks_git;
  };
  const auto worktree = [](RealGit& r) {
    const std::string at = r.repo.dir() + "/wt";
    r.repo.git({"worktree", "add", "-q", "--detach", at, r.repo.commit(r.repo.files({{"a", "a\n"}}))});
    return at;
  };
  // The link is placed beside its target. Git names the folder a link leads to, so the answer read
  // from the files has to be resolved in the same way and must not repeat the path it was asked
  // with.
  const auto link = [](const std::string& target, const std::string& at) {
    std::filesystem::create_directory_symlink(target, at);
    return at;
  };
  const std::vector<Case> cases = {
      {"the top", [](RealGit& r) { return r.repo.dir(); }, false},
      {"the top through a link", [&](RealGit& r) { return link(r.repo.dir(), r.repo.dir() + "-link"); }, false},
      {"a linked work tree", worktree, false},
      {"a linked work tree through a link", [&](RealGit& r) { return link(worktree(r), r.repo.dir() + "-wt"); }, false},
      {"a folder inside", [](RealGit& r) {
         testing::make_dirs(r.repo.dir() + "/sub");
         return r.repo.dir() + "/sub";
       }, true},
      {"a work tree whose name begins and ends with a space", [](RealGit& r) {
         // Blanks at the ends of a name belong to it: trimming a path on the way would name a
         // folder that does not exist.
         const std::string at = r.repo.dir() + "/ wt ";
         r.repo.git({"worktree", "add", "-q", "--detach", at, r.repo.commit(r.repo.files({{"a", "a\n"}}))});
         return at;
       }, false},
      {"a folder inside a work tree whose name ends with a space", [](RealGit& r) {
         const std::string at = r.repo.dir() + "/wt ";
         r.repo.git({"worktree", "add", "-q", "--detach", at, r.repo.commit(r.repo.files({{"a", "a\n"}}))});
         // The same danger where git is asked: its answer ends in a space and a line feed, and
         // just the line feed may be taken off.
         testing::make_dirs(at + "/sub");
         return at + "/sub";
       }, true},
      {"a work tree kept elsewhere", [](RealGit& r) {
         testing::make_dirs(r.repo.dir() + "-elsewhere");
         // The setting puts the word "worktree" in the configuration, and checkout_dirs_from_files
         // gives up at that word without working out where it points.
         r.repo.git({"config", "core.worktree", r.repo.dir() + "-elsewhere"});
         return r.repo.dir();
       }, true},
      {"a bare repository's folder", [](RealGit& r) {
         // The line no longer reads "bare = false", so the files are not trusted to answer. Git
         // itself refuses to name a top folder here, which is the branch with a non-zero code
         // below.
         r.repo.git({"config", "core.bare", "true"});
         return r.repo.dir();
       }, true},
  };
  for (const Case& c : cases) {
    RealGit real;
    const std::string folder = c.folder(real);
    testing::RecordingRunner recording(real.runner);
    auto read = RunnerGit(recording, folder).checkout_dirs();
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(recording.count("git") > 0, c.asks_git) << c.name;
    auto asked = RunnerGit(real.runner, folder).run({"rev-parse", "--show-toplevel", "--absolute-git-dir"});
    ASSERT_TRUE(asked.ok()) << c.name;
    // Where git refuses, the port must succeed with an empty answer and not invent folders. There
    // is then no output left to compare.
    if (asked->code != 0) {
      EXPECT_FALSE(read->has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(read->has_value()) << c.name;
    // The two paths are put together as git prints them and compared with its raw output, so a
    // lost space or a link left unresolved shows.
    EXPECT_EQ((*read)->top + "\n" + (*read)->git_dir.value_or("") + "\n", asked->out) << c.name;
  }
}

// Claims travel as blobs under refs of their own: listed on origin, fetched, and deleted
// only while they still stand where they were read.
TEST(RunnerGit, ExchangesWithOrigin) {
  RealGit real;
  testing::GitRepo origin("origin", true);
  real.repo.git({"remote", "add", "origin", origin.dir()});
  const std::string blob = blob_in(real.git, "claim 1\n");
  ASSERT_TRUE(real.git.push("origin", blob + ":refs/claims/a").ok());
  EXPECT_EQ(real.git.remote_refs("origin", "refs/claims/*").value(), blob + "\trefs/claims/a\n");
  // A pattern that matches nothing is an empty listing, so a claim that is gone can be told from a
  // remote that cannot be reached.
  EXPECT_EQ(real.git.remote_refs("origin", "refs/claims/none").value(), "");

  RealGit other;
  other.repo.git({"remote", "add", "origin", origin.dir()});
  // Shows that the blob was not there beforehand, so reading it below proves that the fetch
  // brought it.
  EXPECT_FALSE(other.git.has_object(blob).value());
  // The plus sign lets a ref be overwritten. These refs name blobs, which have no history, so a
  // changed claim could not pass as a fast-forward.
  ASSERT_TRUE(other.git.fetch("origin", "+refs/claims/*:refs/claims/*").ok());
  EXPECT_EQ(other.git.read_blob("refs/claims/a").value(), "claim 1\n");
  EXPECT_EQ(other.git.fetch("origin", "refs/claims/none").error().message,
            "fatal: couldn't find remote ref refs/claims/none");

  // A lease on another object refuses in git's words, and the claim stays.
  auto refused = real.git.push("origin", ":refs/claims/a", "refs/claims/a:" + kX);
  ASSERT_FALSE(refused.ok());
  // Searched for and not compared whole, since the line also holds text that is not this test's
  // concern.
  EXPECT_TRUE(refused.error().message.find("stale info") != std::string::npos) << refused.error().message;
  EXPECT_FALSE(real.git.remote_refs("origin", "refs/claims/a").value().empty());
  ASSERT_TRUE(real.git.push("origin", ":refs/claims/a", "refs/claims/a:" + blob).ok());
  EXPECT_EQ(real.git.remote_refs("origin", "refs/claims/a").value(), "");

  // Logs travel quietly, several in one fetch; a push that is no fast-forward is refused
  // in git's words, not in its "To <remote>" line.
  const std::string first = commit_in(real.git, testing::files_in(real.git, {{"a", "1\n"}}));
  // Has no parent, so it does not descend from first, and moving refs/qmr/a from first to it is no
  // fast-forward.
  const std::string second = commit_in(real.git, testing::files_in(real.git, {{"a", "2\n"}}));
  ASSERT_TRUE(real.git.push_quietly("origin", first + ":refs/qmr/a").ok());
  ASSERT_TRUE(real.git.push_quietly("origin", second + ":refs/qmr/b").ok());
  ASSERT_TRUE(other.git.fetch_refs("origin", {"refs/qmr/a:refs/qmr/a", "refs/qmr/b:refs/qmr/b"}).ok());
  EXPECT_EQ(other.git.rev_parse("refs/qmr/a").value(), first);
  EXPECT_EQ(other.git.rev_parse("refs/qmr/b").value(), second);
  auto forked = real.git.push_quietly("origin", second + ":refs/qmr/a");
  ASSERT_FALSE(forked.ok());
  EXPECT_EQ(forked.error().message.substr(0, 12), "! [rejected]") << forked.error().message;
  EXPECT_FALSE(other.git.fetch_refs("origin", {"refs/qmr/none:refs/qmr/none"}).ok());

  // A branch moves by a lease on where it stood; refused, git's first line is told as it
  // comes, the one that names the remote.
  EXPECT_EQ(real.git.push_leased("origin", first, "refs/heads/team", kMissing).error().message, "To " + origin.dir());
  // The refused push must not have created the branch.
  EXPECT_EQ(real.git.remote_refs("origin", "refs/heads/team").value(), "");
  ASSERT_TRUE(real.git.push_quietly("origin", first + ":refs/heads/team").ok());
  EXPECT_EQ(real.git.push_leased("origin", second, "refs/heads/team", second).error().message, "To " + origin.dir());
  // With the right lease the branch moves although second does not descend from first: the lease
  // takes the place of the fast-forward rule.
  ASSERT_TRUE(real.git.push_leased("origin", second, "refs/heads/team", first).ok());
  EXPECT_EQ(real.git.remote_refs("origin", "refs/heads/team").value(), second + "\trefs/heads/team\n");
}

// The upload's steps: a broken ref is refused in git's warning, and a step git fails
// without a word says so, with its exit status.
TEST(RunnerGit, StepsThatFailWithoutAWordSaySo) {
  RealGit real;
  const std::string commit = commit_in(real.git, testing::files_in(real.git, {{"a", "1\n"}}));
  set_ref_in(real.git, "refs/heads/main", commit);
  EXPECT_EQ(real.git.verify_commit("refs/heads/main").value(), commit);
  // Written straight into the file, because git would not store such a ref itself.
  testing::write_file(real.repo.dir() + "/.git/refs/heads/broken", "not an id\n");
  EXPECT_EQ(real.git.verify_commit("refs/heads/broken").error(),
            (GitError{GitError::Kind::Failed, "warning: ignoring broken ref refs/heads/broken"}));

  testing::ScriptedRunner silent([](const testing::RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "", 4};
  });
  const RunnerGit git(silent, "/r");
  for (const auto& [error, subcommand] : std::vector<std::pair<GitError, std::string>>{
           {git.verify_commit("refs/heads/main").error(), "rev-parse"},
           {git.changed_between(kFirst, kSecond).error(), "diff-tree"},
           {git.push_leased("origin", kSecond, "refs/heads/main", kFirst).error(), "push"},
           {git.push("origin", ":refs/claims/a").error(), "push"},
           {git.fetch("origin", "refs/heads/main").error(), "fetch"}})
    EXPECT_EQ(error, (GitError{GitError::Kind::Failed, "git " + subcommand + " exited 4", 4}));
  // Index 2 is the leased push: the entries of the list above run from first to last, and each of
  // the two before it makes one call. Adding a case in front shifts this index. --end-of-options
  // keeps a remote or ref that begins with a dash from being read as an option.
  EXPECT_EQ(silent.calls()[2].args,
            (Args{"-C", "/r", "push", "-q", "--no-follow-tags", "--no-recurse-submodules",
                  "--force-with-lease=refs/heads/main:" + kFirst, "--end-of-options", "origin",
                  kSecond + ":refs/heads/main"}));
}

// A change is examined in a detached work tree beside the project: added, listed, moved to
// another commit and cleaned of what the last look left behind.
TEST(RunnerGit, ADetachedWorkTreeIsAddedMovedAndCleaned) {
  RealGit real;
  const std::string first = commit_in(real.git, testing::files_in(real.git, {{"a.txt", "one\n"}}));
  const std::string second = commit_in(real.git, testing::files_in(real.git, {{"a.txt", "two\n"}}), {first});
  real.repo.set_ref("refs/heads/main", first);
  real.set_head("refs/heads/main");
  const std::string path = real.repo.dir() + "/.worktrees/examine";
  ASSERT_TRUE(real.git.add_detached_worktree(path, first).ok());
  auto listed = real.git.worktrees().value();
  ASSERT_EQ(listed.size(), 2u);
  // Git lists the main work tree first, so the added one is at index 1. Both paths are resolved
  // because git may spell a linked folder differently.
  EXPECT_EQ(std::filesystem::canonical(listed[1]), std::filesystem::canonical(path));

  const RunnerGit examined(real.runner, path);
  EXPECT_EQ(testing::read_file(path + "/a.txt"), "one\n");
  testing::make_dirs(path + "/left");
  testing::write_file(path + "/left/behind.txt", "x");
  // Moving to another commit rewrites tracked files and leaves untracked ones alone, so the
  // cleaning below is a step of its own; without it left/behind.txt would be there at the next
  // look.
  ASSERT_TRUE(examined.checkout_detached(second).ok());
  ASSERT_TRUE(examined.clean_untracked().ok());
  EXPECT_EQ(testing::read_file(path + "/a.txt"), "two\n");
  EXPECT_FALSE(std::filesystem::exists(path + "/left"));
  EXPECT_EQ(examined.head_name().value(), second.substr(0, 7));
  // A work tree on a new branch, and one on the branch named as its folder.
  const std::string on_branch = real.repo.dir() + "/.worktrees/dev";
  ASSERT_TRUE(real.git.add_worktree(on_branch, "agent/dev").ok());
  EXPECT_EQ(RunnerGit(real.runner, on_branch).head_name().value(), "agent/dev");
  real.repo.set_ref("refs/heads/named", first);
  const std::string named = real.repo.dir() + "/.worktrees/named";
  // Without a branch name the folder's own name is used, and refs/heads/named was made just above,
  // so that branch is checked out.
  ASSERT_TRUE(real.git.add_worktree(named, std::nullopt).ok());
  EXPECT_EQ(RunnerGit(real.runner, named).head_name().value(), "named");
  EXPECT_FALSE(real.git.add_worktree(on_branch, "agent/other").ok());
  // The project itself, examine, dev and named. The failed attempt on the line above must not have
  // added a fifth.
  EXPECT_EQ(real.git.worktrees().value().size(), 4u);
  // Untracked files keep a work tree unless the removal is forced.
  testing::write_file(on_branch + "/new.txt", "x");
  EXPECT_FALSE(real.git.remove_worktree(on_branch, false).ok());
  ASSERT_TRUE(real.git.remove_worktree(on_branch, true).ok());
  ASSERT_TRUE(real.git.remove_worktree(named, false).ok());
  EXPECT_EQ(real.git.worktrees().value().size(), 2u);
  // Added at a path that is taken, it fails in git's words.
  EXPECT_EQ(real.git.add_detached_worktree(path, first).error().message.substr(0, 7), "fatal: ");
}

// A linked work tree's HEAD read from its files gives what git says in it, on a branch and
// detached, and no git is started for it.
TEST(RunnerGit, WorktreeHeadIsReadFromItsOwnFiles) {
  RealGit real;
  make_objects(real.git);
  real.repo.set_ref("refs/heads/main", kFirst);
  real.repo.set_ref("refs/heads/team/dev", kSecond);
  // Fails the test as soon as a process is started. An error result alone would not do, as the
  // port might go on to another way of answering.
  testing::ScriptedRunner no_git([](const testing::RunCall& call) -> Result<RawOutput, RunError> {
    ADD_FAILURE() << "git was started: " << call.program;
    return RawOutput{"", "", 1};
  });
  const std::string linked = real.repo.dir() + "/.worktrees/dev";
  const std::string detached = real.repo.dir() + "/.worktrees/detached";
  real.repo.git({"worktree", "add", "-q", linked, "team/dev"});
  real.repo.git({"worktree", "add", "-q", "--detach", detached, kFirst});
  const std::string common = real.repo.git_line({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  struct Case {
    std::string folder;
    WorktreeHead::Kind kind;
  };
  for (const Case& c : std::vector<Case>{{real.repo.dir(), WorktreeHead::Kind::Symbolic},
                                         {linked, WorktreeHead::Kind::Symbolic},
                                         {detached, WorktreeHead::Kind::Detached}}) {
    auto head = RunnerGit(no_git, c.folder).worktree_head();
    ASSERT_TRUE(head.ok()) << c.folder << ": " << head.error().message;
    EXPECT_EQ(head->kind, c.kind) << c.folder;
    RunnerGit in(real.runner, c.folder);
    // The question differs because symbolic-ref fails on a detached HEAD.
    const Args ask = c.kind == WorktreeHead::Kind::Symbolic ? Args{"symbolic-ref", "HEAD"} : Args{"rev-parse", "HEAD"};
    EXPECT_EQ(head->target, std::string(text::trim(in.run(ask)->out))) << c.folder;
    // Git is asked to spell the folder out, since the one read from the files may still hold steps
    // upwards: a linked work tree's commondir file is relative, and comparing the raw texts would
    // then fail for the same folder.
    EXPECT_EQ(RunnerGit(real.runner, head->common_dir).run({"rev-parse", "--path-format=absolute", "--git-dir"})->out,
              common + "\n")
        << c.folder;
  }
  // A folder without git's files is no answer: the caller asks git instead.
  EXPECT_EQ(RunnerGit(no_git, real.repo.dir() + "/.worktrees").worktree_head().error().kind, GitError::Kind::Failed);
}

// A folder made a project step by step: made a repository, its files listed (under its own
// ignore rules or another repository's), staged and committed; one path committed alone,
// whatever else is staged; and a refused step in git's own words.
TEST(RunnerGit, AFolderIsSetUpStepByStep) {
  testing::Isolated iso;
  testing::EnvRunner runner(iso.env());
  const std::string dir = iso.path("plain");
  testing::make_dirs(dir);
  testing::write_file(dir + "/a.txt", "a\n");
  testing::write_file(dir + "/.gitignore", "ignored\n");
  testing::write_file(dir + "/ignored", "x\n");
  // The variables that point git at a repository are unset, so a GIT_DIR in the test's
  // surroundings cannot turn this plain folder into part of another repository.
  const RunnerGit git(runner, dir, locating_unset());
  EXPECT_EQ(git.top_level().value(), std::nullopt);
  ASSERT_EQ(git.init("main").value().code, 0);
  EXPECT_EQ(git.head_ref().value(), "refs/heads/main");
  // Collects names until stop_after of them have come, then answers true to end the listing. They
  // are sorted afterwards so that the cases do not rest on the order git lists them in.
  auto names = [&git](const std::optional<std::string>& rules_of, std::size_t stop_after = 100) {
    std::vector<std::string> listed;
    auto done = git.list_files(rules_of, [&](std::string_view name) {
      listed.emplace_back(name);
      return listed.size() >= stop_after;
    });
    EXPECT_TRUE(done.ok()) << done.error().message;
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{".gitignore", "a.txt"}));
  EXPECT_EQ(names(std::nullopt, 1).size(), 1u);
  const std::string other = iso.path("other.git");
  ASSERT_EQ(git.init_bare(other).value().code, 0);
  testing::write_file(other + "/info/exclude", "a.txt\n");
  // The other repository excludes a.txt through its info/exclude. The folder's own .gitignore
  // still counts beside it, so the file named ignored stays out as well.
  EXPECT_EQ(names(other), std::vector<std::string>{".gitignore"});
  EXPECT_TRUE(git.is_ignored("ignored").value());
  EXPECT_FALSE(git.is_ignored("a.txt").value());

  ASSERT_EQ(git.stage_all().value().code, 0);
  // Names end in a zero byte, so the length must be spelt out: 10 for .gitignore, 5 for a.txt and
  // one zero byte after each make 17.
  EXPECT_EQ(git.staged_names().value().out, std::string(".gitignore\0a.txt\0", 17));
  ASSERT_EQ(git.commit_staged_plainly("Start", dir + "/.git/no-hooks").value().code, 0);
  EXPECT_EQ(git.head_subject().value(), "Start\n");
  EXPECT_TRUE(git.is_tracked("a.txt").value());
  EXPECT_FALSE(git.path_changed("a.txt").value());
  testing::write_file(dir + "/a.txt", "changed\n");
  EXPECT_TRUE(git.path_changed("a.txt").value());

  testing::write_file(dir + "/b.txt", "b\n");
  testing::write_file(dir + "/c.txt", "c\n");
  ASSERT_EQ(git.stage("b.txt").value().code, 0);
  ASSERT_EQ(git.stage("c.txt").value().code, 0);
  // Kept from before the changes below, to show later that the index can be put back to exactly
  // this entry.
  const std::string entry = git.index_entries("c.txt").value();
  EXPECT_EQ(entry.substr(0, 7), "100644 ");
  ASSERT_EQ(git.commit_only("b.txt", "Only b").value().code, 0);
  EXPECT_EQ(git.head_subject().value(), "Only b\n");
  // Committing b.txt alone must leave c.txt staged, neither committed along with it nor dropped
  // from the index.
  EXPECT_EQ(git.staged_names().value().out, std::string("c.txt\0", 6));
  ASSERT_TRUE(git.unstage("c.txt").ok());
  EXPECT_EQ(git.staged_names().value().out, "");
  EXPECT_EQ(git.index_entries("c.txt").value(), "");
  // Staged again with other content, the entry is put back as it was.
  ASSERT_EQ(git.stage("c.txt").value().code, 0);
  testing::write_file(dir + "/c.txt", "c2\n");
  ASSERT_EQ(git.stage("c.txt").value().code, 0);
  EXPECT_NE(git.index_entries("c.txt").value(), entry);
  // The fields are views into entry, which outlives them. The first is the mode and the second the
  // blob's id, the two values needed to restore the entry without the file's old content: that
  // blob is still stored from the first staging.
  const std::vector<std::string_view> fields = text::split_white_space(entry);
  ASSERT_TRUE(git.set_index_entry(std::string(fields[0]), std::string(fields[1]), "c.txt").ok());
  EXPECT_EQ(git.index_entries("c.txt").value(), entry);
  testing::write_file(dir + "/d.txt", "d\n");
  ASSERT_EQ(git.run({"add", "-N", "d.txt"}).value().code, 0);
  EXPECT_TRUE(git.intent_to_add("d.txt").value());
  EXPECT_FALSE(git.intent_to_add("c.txt").value());

  auto refused = git.commit_only("none.txt", "x");
  // A step git refuses is still a successful run: the caller has to look at code, as ok() says
  // just that git could be run.
  ASSERT_TRUE(refused.ok());
  EXPECT_NE(refused->code, 0);
  EXPECT_EQ(refused->err_line.substr(0, 7), "error: ");
  // An entry naming a blob that is not stored has to be refused, or the index could not be
  // committed.
  EXPECT_FALSE(git.set_index_entry("100644", kMissing, "e.txt").ok());
}

// A git too old to know --no-lazy-fetch is asked for the history again without it.
TEST(RunnerGit, HistoryWithoutLazyFetchingWhereGitCannotTurnItOff) {
  int asked = 0;
  testing::ScriptedRunner runner([&asked](const testing::RunCall& call) -> Result<RawOutput, RunError> {
    ++asked;
    // Despite its name this is true when the option that turns lazy fetching off is present. Only
    // then does the scripted git complain; asked without it, it answers.
    const bool lazy = std::find(call.args.begin(), call.args.end(), "--no-lazy-fetch") != call.args.end();
    if (lazy) return RawOutput{"", "unknown option: --no-lazy-fetch\nusage: git [-v | --version]\n", 129};
    return RawOutput{"\x1eone\n", "", 0};
  });
  EXPECT_EQ(RunnerGit(runner, "/r").recent_history(500).value(), "\x1eone\n");
  EXPECT_EQ(asked, 2);
  // The second call must differ from the first by that option alone, so the limit, the format and
  // the unquoted paths are checked in full.
  EXPECT_EQ(runner.calls()[1].args, (Args{"-C", "/r", "-c", "core.quotePath=false", "log", "-n", "500", "--no-merges",
                                          "--no-renames", "--no-show-signature", "--format=%x1e%s", "--name-only"}));
}

// Any other command keeps git's whole standard error beside its first line.
TEST(RunnerGit, OtherCommandsKeepAllOfStandardError) {
  testing::ScriptedRunner runner([](const testing::RunCall& call) -> Result<RawOutput, RunError> {
    EXPECT_EQ(call.args, (Args{"-C", "/r", "push", "origin"}));
    EXPECT_EQ(call.input, "in");
    return RawOutput{std::string("out\0", 4), "one\r\ntwo\n", 1};
  });
  // Exit status 1 still gives a result to look at. Output keeps its zero byte (4 bytes in all);
  // err_line loses the carriage return as well as the line feed, while err keeps both.
  auto run = RunnerGit(runner, "/r").run({"push", "origin"}, "in");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, std::string("out\0", 4));
  EXPECT_EQ(run->err_line, "one");
  EXPECT_EQ(run->err, "one\r\ntwo\n");
  EXPECT_EQ(run->code, 1);
}

// A diff-tree answer is taken only whole: a record cut short or out of shape is no answer.
TEST(ParseDiffTree, OnlyWholeRecords) {
  using namespace std::string_literals;
  const std::string zero(40, '0');
  // A record is a colon, two modes, two ids and a kind of change, set apart by spaces, then a zero
  // byte, the path and another zero byte. The s at the end matters: without it the literal would
  // stop at its first zero byte and the path would be lost.
  const std::string added = ":000000 100644 " + zero + " " + kX + " A\0docs/AGENTS.md\0"s;
  // No output means no changes, an empty list, which must stay apart from the "no answer" of the
  // broken records below.
  EXPECT_EQ(parse_diff_tree(""), std::vector<FileChange>{});
  EXPECT_EQ(parse_diff_tree(added + added),
            (std::vector<FileChange>{{"000000", "100644", zero, kX, "A", "docs/AGENTS.md"},
                                     {"000000", "100644", zero, kX, "A", "docs/AGENTS.md"}}));
  for (const std::string& cut : {added.substr(0, added.size() - 1),  // the path not ended
                                 added.substr(0, added.find('\0') + 1),  // no path
                                 added.substr(1),                        // no colon
                                 ":000000 100644 " + zero + " A\0a\0"s,  // a field short
                                 ":000000 100644 " + zero + " " + kX + " A\0\0"s})  // an empty path
    EXPECT_EQ(parse_diff_tree(cut), std::nullopt) << cut;
}

// A runner whose cat-file answers each turn with a scripted answer handed over one byte at
// a time, so that every header, content and line feed arrives cut apart.
class ByteByByteRunner final : public Runner {
 public:
  explicit ByteByByteRunner(std::string answer) : answer_(std::move(answer)) {}
  // Running and streaming are no part of what is tested, so both just fail with status 1; the
  // answers come through converse.
  Result<RawOutput, RunError> run(const Command&) const override { return RawOutput{"", "", 1}; }
  Result<RawOutput, RunError> stream(const Command&, char, const RecordHandler&) const override {
    return RawOutput{"", "", 1};
  }
  Result<std::unique_ptr<Conversation>, RunError> converse(const Command&) const override {
    return std::unique_ptr<Conversation>(std::make_unique<Talk>(answer_));
  }

 private:
  class Talk final : public Conversation {
   public:
    explicit Talk(std::string answer) : answer_(std::move(answer)) {}
    // Ignores what was asked and plays the answer from its first byte. The listener returns true
    // once it has heard enough, which ends the turn. The view covers the loop's own variable and
    // dies with the step, so a listener must copy what it wants to keep.
    Result<Unit, RunError> turn(std::string_view, const Heard& heard) override {
      for (char c : answer_)
        if (heard(std::string_view(&c, 1))) return Unit{};
      // Reached when the listener still wants more after the last byte, as it would with a real
      // program that stopped halfway.
      return err(RunError{RunError::Kind::Io, "", "the program ended its output before it answered"});
    }
    Result<RawOutput, RunError> end() override { return RawOutput{"", "", 0}; }

   private:
    std::string answer_;
  };
  std::string answer_;
};

TEST(RunnerGit, AnswersTakenInAsTheyArrive) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  // 3 MiB, handed over a byte at a time between two small objects, so the reader has to change
  // from small to large and back within one answer.
  const std::string big(3u << 20, 'x');
  struct Case {
    std::string what;
    std::string answer;
    std::optional<std::vector<std::optional<GitObject>>> objects;  // none: unreadable
  };
  // An object is a header of id, kind and size, then the content and one line feed that is not
  // part of it. So "blob 3" is followed by "ab\n" and a second line feed, and "tree 0" by a lone
  // one. The last size is about 10 to the 23rd, more than 64 bits hold, and has to be refused when
  // it is read, not cut to a smaller number.
  const std::vector<Case> cases{
      {"an object, a missing one and an empty one",
       a + " blob 3\nab\n\n" + b + " missing\n" + c + " tree 0\n\n",
       std::vector<std::optional<GitObject>>{GitObject{a, "blob", "ab\n"}, std::nullopt,
                                             GitObject{c, "tree", ""}}},
      {"objects larger than a buffer beside small ones",
       a + " blob 2\nab\n" + b + " blob " + std::to_string(big.size()) + "\n" + big + "\n" + c +
           " blob 1\nc\n",
       std::vector<std::optional<GitObject>>{GitObject{a, "blob", "ab"}, GitObject{b, "blob", big},
                                             GitObject{c, "blob", "c"}}},
      {"content without its line feed", a + " blob 2\nabX" + b + " missing\n" + c + " missing\n",
       std::nullopt},
      {"a header that does not read", a + " blob two\nab\n", std::nullopt},
      {"a size beyond any content", a + " blob 99999999999999999999999\n", std::nullopt},
  };
  for (const Case& k : cases) {
    ByteByByteRunner runner(k.answer);
    RunnerGit git(runner, "/r");
    // The reader is a temporary and is gone after this line, while the objects are looked at
    // further down, so what read() returns must hold its own bytes.
    auto read = git.object_reader()->read({a, b, c});
    if (!k.objects) {
      ASSERT_FALSE(read.ok()) << k.what;
      // This is the port's own message and not the one the conversation gives when its bytes run
      // out: the reader must notice the bad form by itself and not wait for more input.
      EXPECT_EQ(read.error().message, "git cat-file --batch answered in a form this tool cannot read")
          << k.what;
      continue;
    }
    ASSERT_TRUE(read.ok()) << k.what << ": " << read.error().message;
    EXPECT_EQ(objects_of(*read), *k.objects) << k.what;
  }
}


// The version probes ask no repository: git on the PATH for the set-up report, the
// system's own git, bounded, for the readiness check.
TEST(GitVersion, AsksTheGitItNamesForItsVersion) {
  testing::ScriptedRunner runner([](const testing::RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"git version 2.39.5\n", "", 0};
  });
  EXPECT_EQ(git_version(runner).value().stdout_text, "git version 2.39.5\n");
  EXPECT_EQ(system_git_version(runner, std::chrono::seconds(3)).value().output, "git version 2.39.5\n");
  ASSERT_EQ(runner.calls().size(), 2u);
  EXPECT_EQ(runner.calls()[0].program, "git");
  // The full path makes this probe independent of PATH, unlike the first one, which takes
  // whichever git is found there.
  EXPECT_EQ(runner.calls()[1].program, "/usr/bin/git");
  for (const testing::RunCall& call : runner.calls()) {
    EXPECT_EQ(call.args, Args{"--version"});
    // With no working folder and no -C among the arguments, the probes work where there is no
    // repository at all.
    EXPECT_EQ(call.cwd, std::nullopt);
  }
  EXPECT_FALSE(runner.calls()[0].limit.has_value());
  // Only the second probe was given a limit, three seconds, and it has to reach the runner.
  EXPECT_TRUE(runner.calls()[1].limit.has_value());
}
}  // namespace
}  // namespace qmr::sys
