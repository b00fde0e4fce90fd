// Releasing a stale claim on a real origin while somebody else acts on the same claim, and
// re-taking it for an acting member.
#include "core/claim_release.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/git_repo.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::RunCall;
using testing::ScriptedRunner;

const TimePoint kNow = TimePoint(std::chrono::seconds(1790000000));  // 2026-09-21T14:13:20Z
// The text is what messages show, as in "2d"; the number is what the cutoff is worked out from.
const ClaimTimeout kTwoDays{"2", 2};

// Uses two real repositories, the second with the first as its remote, so that a refused push or
// delete is git's own decision and not a scripted one.
class ReleaseRace : public ::testing::Test {
 protected:
  ReleaseRace() : origin_("origin", true), work_("work") {
    work_.git({"remote", "add", "origin", origin_.dir()});
  }

  void push_claim(const std::string& text) {
    work_.git({"push", "-q", "origin", work_.blob(text) + ":refs/claims/issue-4"});
  }
  // Forced, because a claim already stands on the ref and a plain push would not replace it.
  void push_claim_over(const std::string& text) {
    work_.git({"push", "-q", "-f", "origin", work_.blob(text) + ":refs/claims/issue-4"});
  }
  // Read in the origin repository itself, so the checks see what the remote holds and not a
  // fetched copy.
  std::string origin_claim() {
    return origin_.git({"cat-file", "blob", "refs/claims/issue-4"});
  }

  // Real git; `before` sees every git run's words first and may make it fail.
  ScriptedRunner runner(std::function<bool(const Args&)> before) {
    return ScriptedRunner([this, before](const RunCall& call) -> Result<RawOutput, RunError> {
      // gh answers with success and no output, so posting the comment never leaves the machine.
      if (call.program == "gh") return RawOutput{};
      if (call.program == "git" && before(call.args)) return RawOutput{"", "fatal: made to fail", 128};
      // Whatever the hook lets through runs for real. The returned runner keeps a pointer to this
      // fixture and must not outlive it.
      auto out = work_.runner().output_bytes(call.program, call.args, call.cwd, call.input);
      if (!out) return err(out.error());
      return RawOutput{out->stdout_bytes, out->stderr_line, out->code};
    });
  }

  GitRepo origin_;
  GitRepo work_;
};

TEST_F(ReleaseRace, AClaimTakenAfterTheReadSurvives) {
  push_claim("claim 2026-09-01T00:00:00Z gone-developer-aaaa developer");
  // Between the read and the delete somebody releases the stale claim and takes it anew.
  bool raced = false;
  ScriptedRunner racing = runner([&](const Args& args) {
    // The words start with "-C" and the folder, so index 2 is the git subcommand. Writing the new
    // blob comes after the old claim was read and before it is deleted, which makes it the right
    // moment for the race.
    if (args[2] == "hash-object" && !raced) {
      // The stale claim is removed first because push_claim does not force. These calls do not
      // pass through the scripted runner, so the hook is not entered again.
      work_.git({"push", "-q", "origin", ":refs/claims/issue-4"});
      push_claim("claim 2026-09-21T14:00:00Z quick-developer-bbbb developer");
      raced = true;
    }
    return false;
  });
  ReleaseAnswer a = release_claim_stale(racing, sys::RunnerGit(racing, work_.dir()), "p", "4", kNow, kTwoDays, std::nullopt);
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.out, "");
  // The delete was tied to the object that was read, and origin now stands at another one, so git
  // refuses it.
  EXPECT_EQ(a.err.rfind("qmr: could not release refs/claims/issue-4: ", 0), 0u) << a.err;
  EXPECT_EQ(origin_claim(), "claim 2026-09-21T14:00:00Z quick-developer-bbbb developer");
}

TEST_F(ReleaseRace, NothingIsDeletedWhenTheNewClaimCannotBeBuilt) {
  push_claim("claim 2026-09-01T00:00:00Z gone-developer-aaaa developer");
  // Failing hash-object stops the release at the last step before the delete.
  ScriptedRunner failing = runner([](const Args& args) { return args[2] == "hash-object"; });
  ReleaseAnswer a = release_claim_stale(failing, sys::RunnerGit(failing, work_.dir()), "p", "issue-4", kNow, kTwoDays, std::nullopt);
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.err, "qmr: could not build the reclaim object\n");
  EXPECT_EQ(origin_claim(), "claim 2026-09-01T00:00:00Z gone-developer-aaaa developer");
}

TEST_F(ReleaseRace, TheActingMemberHoldsTheClaimAfterwards) {
  push_claim("claim 2026-09-01T00:00:00Z gone-developer-aaaa developer");
  ScriptedRunner plain = runner([](const Args&) { return false; });
  ReleaseAnswer a = release_claim_stale(plain, sys::RunnerGit(plain, work_.dir()), "p", "issue-4", kNow, kTwoDays,
                                        Actor{"mini-developer-k3x9p2ab", "developer"});
  EXPECT_FALSE(a.failed) << a.err;
  EXPECT_EQ(a.out, "released and reclaimed issue-4 (was claimed 2026-09-01T00:00:00Z, older "
                   "than the 2d threshold)\n");
  // The new claim carries the time of kNow, then the actor's id and role.
  EXPECT_EQ(origin_claim(), "claim 2026-09-21T14:13:20Z mini-developer-k3x9p2ab developer");

  // Somebody takes it between the delete and the re-take.
  push_claim_over("claim 2026-09-01T00:00:00Z gone-developer-aaaa developer");
  ScriptedRunner late = runner([&](const Args& args) {
    // The delete pushes ":refs/claims/issue-4" and the re-take pushes an object id before the
    // colon, so a last word that does not begin with a colon picks out the re-take.
    bool retake = args[2] == "push" && args[3] == "origin" && args.back()[0] != ':';
    if (retake) push_claim("claim 2026-09-21T14:10:00Z quick-developer-bbbb developer");
    return false;
  });
  a = release_claim_stale(late, sys::RunnerGit(late, work_.dir()), "p", "4", kNow, kTwoDays, std::nullopt);
  EXPECT_TRUE(a.failed);
  // Only the start and the end of the message are compared, because git's own words stand between
  // them.
  EXPECT_EQ(a.err.rfind("qmr: released issue-4 but could not reclaim it (", 0), 0u) << a.err;
  EXPECT_NE(a.err.find(") — someone else may hold it now; see `qmr claims p`\n"), std::string::npos);
  // The claim that came in between survives the failed re-take.
  EXPECT_EQ(origin_claim(), "claim 2026-09-21T14:10:00Z quick-developer-bbbb developer");
}

}  // namespace
}  // namespace qmr
