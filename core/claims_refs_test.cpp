// Claims kept as refs: the blob text, reading, taking and releasing them, locally and on
// an origin.
#include <gtest/gtest.h>

#include "core/claims.h"
#include "tests/support/git_repo.h"
#include "tests/support/isolated.h"
#include "tests/support/memory_git.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::RunCall;
using testing::ScriptedRunner;

TimePoint at_seconds(int64_t s) { return TimePoint(std::chrono::seconds(s)); }
const TimePoint kNow = at_seconds(1790000000);  // 2026-09-21T14:13:20Z

TEST(ClaimBlob, ReadAndWritten) {
  struct Case {
    std::string text;
    std::optional<ClaimBlob> blob;
  };
  // Fields are split at single spaces, so two in a row leave an empty actor, read as none, and the
  // next word becomes the role. Words after the role and trailing line feeds are dropped, but a
  // carriage return stays part of the actor. A text without a time is no claim.
  const Case cases[] = {
      {"claim 2026-01-02T03:04:05Z ab-developer-xyz developer",
       ClaimBlob{"2026-01-02T03:04:05Z", "ab-developer-xyz", "developer"}},
      {"claim 2026-01-02T03:04:05Z", ClaimBlob{"2026-01-02T03:04:05Z", {}, {}}},
      {"claim 2026-01-02T03:04:05Z a b extra words\n\n", ClaimBlob{"2026-01-02T03:04:05Z", "a", "b"}},
      {"claim 2026-01-02T03:04:05Z  r", ClaimBlob{"2026-01-02T03:04:05Z", {}, "r"}},
      {"claim t a\r", ClaimBlob{"t", "a\r", {}}},
      {"claim", std::nullopt},
      {"claim ", std::nullopt},
      {"claimx 2026-01-02T03:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_claim_blob(c.text), c.blob) << c.text;

  EXPECT_EQ(claim_blob_text("T", "a-b-c", "developer"), "claim T a-b-c developer");
  EXPECT_EQ(claim_blob_text("T", "alice", std::nullopt), "claim T alice");
  // A role without an actor is not written, because fields are read by position: "claim T
  // developer" would come back with "developer" as the actor.
  EXPECT_EQ(claim_blob_text("T", std::nullopt, "developer"), "claim T");
}

TEST(ClaimNames, OnlySafeNamesReachGit) {
  // The runner answers every call with success, so a refusal below can only come from the name
  // check, and its call list shows whether git was started at all.
  ScriptedRunner runner([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "", 0};
  });
  const sys::RunnerGit git(runner, "/r");
  // Several of these would mean something else to git: a leading "-" can read as an option, "*" is
  // a pattern and ":" splits a refspec. The accented letter shows that only ASCII letters count.
  for (std::string bad : {"", "task-a/b", "-x y", "task-*", "..", "task-\xC3\xA9", "a:b"}) {
    EXPECT_FALSE(valid_claim_name(bad));
    EXPECT_FALSE(read_claim(git, bad, true).ok());
    EXPECT_FALSE(delete_origin_claim(git, bad, false).ok());
    // The expected id has the right length and characters, which leaves the name as the only thing
    // to refuse.
    EXPECT_FALSE(give_up_claim(git, bad, false, std::string(40, 'a')).ok());
    EXPECT_EQ(take_claim(git, bad, kNow, "a-b-c", {}, false).kind,
              ClaimTake::Kind::Failed);
  }
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(valid_claim_name("task-Ab_9"));
  EXPECT_EQ(read_claim(git, "task-a b", true).error(),
            "'task-a b' is not a claim name — a claim is named only with letters, digits, '-' "
            "and '_'");
}

TEST(LocalClaims, TakeReadAndRelease) {
  testing::MemoryGit git;

  ClaimTake first = take_claim(git, "task-aaaa", kNow, "m-developer-x", "developer", true);
  ASSERT_EQ(first.kind, ClaimTake::Kind::Mine) << first.text;
  ClaimBlob mine{"2026-09-21T14:13:20Z", "m-developer-x", "developer"};
  EXPECT_EQ(first.blob, mine);
  // Read through the ref, so this covers both the stored text and where the ref points.
  EXPECT_EQ(git.read_blob("refs/claims/task-aaaa").value(),
            "claim 2026-09-21T14:13:20Z m-developer-x developer");

  // The same actor and role again is still its claim; a later time is not written.
  EXPECT_EQ(take_claim(git, "task-aaaa", kNow + std::chrono::hours(1), "m-developer-x",
                       "developer", true),
            (ClaimTake{ClaimTake::Kind::Mine, mine, {}}));
  // Another role of the same id, or another actor, finds it held.
  EXPECT_EQ(take_claim(git, "task-aaaa", kNow, "m-developer-x", "reviewer", true).kind,
            ClaimTake::Kind::Held);
  // A refused taker gets the standing holder's blob back, not its own.
  EXPECT_EQ(take_claim(git, "task-aaaa", kNow, "alice", std::nullopt, true),
            (ClaimTake{ClaimTake::Kind::Held, mine, {}}));

  ASSERT_EQ(take_claim(git, "task-bbbb", kNow, "alice", std::nullopt, true).kind,
            ClaimTake::Kind::Mine);
  auto all = all_claims(git, true);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2u);
  // The index checks below rely on the claims coming back in order of name.
  EXPECT_EQ((*all)[0].first, "task-aaaa");
  EXPECT_EQ((*all)[1], (std::pair<std::string, ClaimBlob>{
                           "task-bbbb", ClaimBlob{"2026-09-21T14:13:20Z", "alice", {}}}));

  // A give-up with the object read deletes; with another object it is refused.
  auto records = read_claims(git, "refs/claims/task-aaaa", true);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  std::string object = (*records)[0].object;
  std::string other(40, '0');
  // Errors are compared in full, including the run of spaces in the middle, so a change to the
  // message's spacing fails here.
  EXPECT_EQ(give_up_claim(git, "task-aaaa", true, other).error(),
            "the claim on refs/claims/task-aaaa is not the one this was asked to release: it"
            "                  stands at " + object + " and not at " + other +
                ", so somebody else has it now");
  EXPECT_TRUE(give_up_claim(git, "task-aaaa", true, object).ok());
  // A missing claim is a successful read holding an empty optional; an error is kept for reads
  // that could not be done.
  EXPECT_EQ(read_claim(git, "task-aaaa", true).value(), std::nullopt);

  // A release does not look at the holder, and a claim already gone is released.
  EXPECT_TRUE(delete_origin_claim(git, "task-bbbb", true).ok());
  EXPECT_TRUE(delete_origin_claim(git, "task-bbbb", true).ok());
  EXPECT_TRUE(all_claims(git, true).value().empty());
}

TEST(LocalClaims, RefsThatHoldNoClaimAreLeftOut) {
  testing::MemoryGit git;
  for (const auto& [ref, content] : std::vector<std::pair<std::string, std::string>>{
           {"refs/claims/task-blob", "not a claim"},
           {"refs/claims/task-good", "claim 2026-01-01T00:00:00Z a-b-c b"},
           {"refs/claims/more/task-good", "claim 2026-01-01T00:00:00Z d-e-f g"}})
    ASSERT_TRUE(git.update_ref(ref, testing::blob_in(git, content), std::nullopt).ok());
  // Only one of the three refs is reported: "task-blob" holds text that does not parse, and
  // "more/task-good" has a slash, which a claim name may not contain.
  EXPECT_EQ(all_claims(git, true).value(),
            (std::vector<std::pair<std::string, ClaimBlob>>{
                {"task-good", ClaimBlob{"2026-01-01T00:00:00Z", "a-b-c", "b"}}}));
  // A ref that is there but unreadable cannot be taken: git refuses to write it.
  ClaimTake take = take_claim(git, "task-blob", kNow, "x-y-z", "y", true);
  // Failed and not Held, since the blob names no holder who could be reported.
  EXPECT_EQ(take.kind, ClaimTake::Kind::Failed);
  EXPECT_FALSE(take.text.empty());
}

// A work checkout and a second checkout sharing a bare origin.
struct OriginPair {
  GitRepo origin{"origin.git", true};
  GitRepo work{"work"};
  GitRepo other{"other"};
  // The members are built before this body runs, so origin's directory is known here. Both remotes
  // must be called "origin", the name under which claims are looked up.
  OriginPair() {
    work.git({"remote", "add", "origin", origin.dir()});
    other.git({"remote", "add", "origin", origin.dir()});
  }
};

TEST(OriginClaims, FirstWriterWinsAndReleaseDeletesOnOrigin) {
  OriginPair p;
  const sys::RunnerGit work(p.work.runner(), p.work.dir());
  // Both handles share one runner; the directory alone decides which checkout a command works in.
  const sys::RunnerGit other(p.work.runner(), p.other.dir());
  ClaimTake taken = take_claim(work, "task-cccc", kNow, "m-developer-x", "developer", false);
  ASSERT_EQ(taken.kind, ClaimTake::Kind::Mine) << taken.text;
  // Origin is asked directly, because a claim that existed only in the work checkout would not
  // stop anybody else.
  EXPECT_EQ(p.origin.git({"cat-file", "blob", "refs/claims/task-cccc"}),
            "claim 2026-09-21T14:13:20Z m-developer-x developer");

  // The other checkout sees origin's claim, and copies it while reading.
  ClaimTake second = take_claim(other, "task-cccc", kNow, "n-developer-y", "developer", false);
  EXPECT_EQ(second.kind, ClaimTake::Kind::Held);
  EXPECT_EQ(second.blob.actor, "m-developer-x");
  EXPECT_FALSE(p.other.git({"for-each-ref", "refs/claims/"}).empty());

  // The release comes from the checkout that did not take the claim, which shows that holding it
  // is not required.
  EXPECT_TRUE(delete_origin_claim(other, "task-cccc", false).ok());
  EXPECT_TRUE(p.origin.git({"for-each-ref", "refs/claims/"}).empty());
  // Gone already: still done.
  EXPECT_TRUE(delete_origin_claim(other, "task-cccc", false).ok());
  // Asked from the checkout that made the claim: what origin holds decides the answer, not what
  // this checkout did earlier.
  EXPECT_TRUE(all_claims(work, false).value().empty());
}

TEST(OriginClaims, GiveUpDeletesOnlyTheClaimThatWasRead) {
  OriginPair p;
  const sys::RunnerGit work(p.work.runner(), p.work.dir());
  const sys::RunnerGit other(p.work.runner(), p.other.dir());
  ASSERT_EQ(take_claim(work, "task-dddd", kNow, "a-developer-x", "developer", false).kind,
            ClaimTake::Kind::Mine);
  auto read = read_claims(other, "refs/claims/task-dddd", false);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  // This id is what the later give-up is compared with, so it must be read before the claim
  // changes hands.
  const std::string object = (*read)[0].object;

  // Somebody released and claimed again meanwhile: the give-up must not remove that.
  ASSERT_TRUE(delete_origin_claim(work, "task-dddd", false).ok());
  // Git names a blob by its content, so the new actor and the five seconds give the new claim a
  // different id. An identical text would have the same id, and the give-up could not tell the two
  // claims apart.
  ASSERT_EQ(take_claim(work, "task-dddd", kNow + std::chrono::seconds(5),
                       "b-developer-y", "developer", false).kind,
            ClaimTake::Kind::Mine);
  EXPECT_FALSE(give_up_claim(other, "task-dddd", false, object).ok());
  // The refused give-up has to leave the newer claim in place, not merely report an error.
  EXPECT_EQ(read_claim(other, "task-dddd", false).value()->actor, "b-developer-y");

  auto now_read = read_claims(other, "refs/claims/task-dddd", false);
  ASSERT_TRUE(now_read.ok());
  const std::string current = (*now_read)[0].object;
  EXPECT_TRUE(give_up_claim(other, "task-dddd", false, current).ok());
  EXPECT_EQ(read_claim(other, "task-dddd", false).value(), std::nullopt);
  // The claim gone before the give-up is not a failure.
  EXPECT_TRUE(give_up_claim(other, "task-dddd", false, current).ok());

  // A prepared blob is what a later take writes.
  auto prepared = prepare_claim(other, kNow, "c-developer-z", "developer");
  ASSERT_TRUE(prepared.ok());
  ClaimTake t = take_claim(other, "task-dddd", kNow + std::chrono::hours(9),
                           "c-developer-z", "developer", false, *prepared);
  EXPECT_EQ(t.kind, ClaimTake::Kind::Mine);
  // The take ran nine hours after the blob was prepared. A blob made at that point would say
  // 23:13:20 instead of 14:13:20 and have another id, so equal ids prove that the prepared one was
  // pushed.
  EXPECT_EQ(p.origin.git_line({"rev-parse", "refs/claims/task-dddd"}), prepared->object);
}

TEST(OriginClaims, ARefusedPushSaysWhy) {
  OriginPair p;
  const sys::RunnerGit work(p.work.runner(), p.work.dir());
  const sys::RunnerGit other(p.work.runner(), p.other.dir());
  // Taken before the hook is installed, because afterwards no push gets through; the deletions
  // below need a claim that stands.
  ASSERT_EQ(take_claim(work, "task-eeee", kNow, "a-developer-x", "developer", false).kind,
            ClaimTake::Kind::Mine);
  const std::string object = p.origin.git_line({"rev-parse", "refs/claims/task-eeee"});
  // Git ignores a hook that is not executable, hence the mode. A pre-receive hook that exits
  // non-zero refuses the whole push, and git shows the hook's error output with "remote: " in
  // front.
  testing::write_file(p.origin.dir() + "/hooks/pre-receive",
                      "#!/bin/sh\necho 'claims are closed today' >&2\nexit 1\n", 0755);
  // git's report begins with "To <origin>"; the reason is the line that says why.
  const std::string why = "remote: claims are closed today";
  // A name nobody holds is used, so the answer comes from the refused push and not from a standing
  // claim.
  ClaimTake taken = take_claim(work, "task-ffff", kNow, "a-developer-x", "developer", false);
  EXPECT_EQ(taken.kind, ClaimTake::Kind::Failed);
  EXPECT_EQ(taken.text, why);
  // Deleting a ref on origin is a push as well, so the same hook refuses both kinds of release and
  // the same reason comes back.
  EXPECT_EQ(delete_origin_claim(work, "task-eeee", false).error(), why);
  EXPECT_EQ(give_up_claim(work, "task-eeee", false, object).error(), why);
}

TEST(OriginClaims, NothingOnOriginMeansNoFetch) {
  ScriptedRunner runner([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "", 0};
  });
  EXPECT_TRUE(all_claims(sys::RunnerGit(runner, "/r"), false).value().empty());
  // Exactly one call, the listing: with no refs in the answer there is nothing to fetch.
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].args,
            (Args{"-C", "/r", "ls-remote", "origin", "refs/claims/*"}));

  // Origin not answering is the run's own text.
  ScriptedRunner down([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "fatal: could not read from remote repository\nmore\n", 128};
  });
  // Only the first line of git's error output becomes the message; "more" on the second line is
  // dropped.
  EXPECT_EQ(read_claim(sys::RunnerGit(down, "/r"), "task-x", false).error(),
            "fatal: could not read from remote repository");
}

}  // namespace
}  // namespace qmr
