// The built qmr's claims and claim-release commands against a real bare origin: fresh,
// stale and commit-shaped claims in text and JSON, the take-over and its GitHub comment.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/timefmt.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::RunResult;
using testing::git_in;
using testing::git_text;
using testing::install_fake;
using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

// A time text `secs` seconds before now.
std::string ago(int64_t secs) {
  // Reads the clock on each call. A test that expects the same time back in the output has to keep
  // the text in a variable.
  return utc_time_text(std::chrono::system_clock::now() - std::chrono::seconds(secs));
}

// Gives each test a bare origin and one checkout, p, whose main branch is pushed. Claims live on
// origin as blobs under refs/claims/: tests plant them with push_claim(), run qmr, and read origin
// directly to see what changed.
class Claims : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = iso_.path("origin.git");
    testing::init_bare(iso_, origin_);
    project_ = iso_.path("projects/p");
    testing::init_repo(iso_, project_);
    testing::commit_file(iso_, project_, "README", "p\n", "start");
    git({"remote", "add", "origin", origin_});
    git({"push", "-q", "origin", "main"});
    // Resolves symbolic links, so that the path compares equal to one reported by a program
    // running in the checkout. It must come after init_repo(), because canonical() fails on a path
    // that does not exist.
    project_ = fs::canonical(project_).string();
  }

  std::string git(const std::vector<std::string>& args) { return git_text(iso_, project_, args); }

  // Stores the text as a blob and points origin's claim ref at it.
  void push_claim(const std::string& name, const std::string& text) {
    // hash-object stores exactly the bytes given and prints the blob's id. No newline is added, so
    // origin_claim() returns the same text.
    RunResult r = iso_.run({"git", "-C", project_, "hash-object", "-w", "--stdin"}, {}, text);
    // The id is printed with a newline, which has to go before it can be part of a refspec.
    std::string object = r.out.substr(0, r.out.find('\n'));
    // Pushes without force: git accepts this for a new ref but not to replace one blob with
    // another, so a claim that exists must be deleted first.
    git({"push", "-q", "origin", object + ":refs/claims/" + name});
  }

  // Origin's claim blob, or "(gone)".
  std::string origin_claim(const std::string& name) {
    // cat-file fails for a missing ref and also for one that points at a commit, so "(gone)"
    // covers both.
    RunResult r = iso_.run({"git", "-C", origin_, "cat-file", "blob", "refs/claims/" + name});
    return r.code == 0 ? r.out : "(gone)";
  }

  // One line for each claim ref with its object id, so two equal results mean that no claim was
  // added, removed or rewritten.
  std::string origin_refs() {
    return iso_.run({"git", "-C", origin_, "for-each-ref", "refs/claims/"}).out;
  }

  Isolated iso_;
  std::string origin_;
  std::string project_;
};

// The JSON answer with every age replaced by "N"; the ages in order.
std::string ages_masked(const std::string& json, std::vector<int64_t>& ages) {
  // Matches numbers only, so an age of null stays visible in the text and adds nothing to `ages`.
  static const std::regex age("\"age_seconds\":(-?[0-9]+)");
  for (std::sregex_iterator it(json.begin(), json.end(), age), end; it != end; ++it)
    ages.push_back(std::stoll((*it)[1]));
  return std::regex_replace(json, age, "\"age_seconds\":N");
}

TEST_F(Claims, ListsFreshStaleOddAndCommitShapedClaims) {
  // Written with a leading zero on purpose of the comparison: the text output repeats "03" as it
  // stands, while the JSON gives the number 3.
  write_file(project_ + "/AGENTS.md", "claim-timeout-days: 03\n");
  // Ages are shown in whole units of the largest that fits: 5 days and an hour as "5d ago", 2
  // hours and a minute as "2h ago". With the limit of 3 days only the first is orphaned.
  const std::string stale = ago(5 * 86400 + 3600), fresh = ago(2 * 3600 + 60);
  push_claim("issue-12", "claim " + stale + " ab-developer-xyz developer");
  push_claim("pr-7", "claim " + fresh + " alice");
  // Pushes the tip of main under a claim name, which makes the ref point at a commit instead of a
  // blob.
  git({"push", "-q", "origin", "main:refs/claims/task-abc"});
  // There is no month 13, so the age cannot be worked out. The claim is then listed with its text
  // as written, age unknown, and counted as orphaned.
  push_claim("task-odd", "claim 1999-13-01T00:00:00Z");

  RunResult text = iso_.qmr({"claims", "p"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "issue-12   claimed " + stale + "   5d ago   orphaned (threshold: 03 days)\n"
            "pr-7       claimed " + fresh + "   2h ago\n"
            "task-abc   not a claim blob: a commit (an older quillmere wrote these as commits)\n"
            "task-odd   claimed 1999-13-01T00:00:00Z   unknown   orphaned (threshold: 03 days)\n");

  RunResult json = iso_.qmr({"claims", "p", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  std::vector<int64_t> ages;
  EXPECT_EQ(ages_masked(json.out, ages),
            "[{\"name\":\"issue-12\",\"ref\":\"refs/claims/issue-12\",\"claimed_at\":\"" + stale +
                "\",\"age_seconds\":N,\"orphaned\":true,\"threshold_days\":3},"
                "{\"name\":\"pr-7\",\"ref\":\"refs/claims/pr-7\",\"claimed_at\":\"" + fresh +
                "\",\"age_seconds\":N,\"orphaned\":false,\"threshold_days\":3},"
                "{\"name\":\"task-abc\",\"ref\":\"refs/claims/task-abc\",\"error\":\"not a claim "
                "blob: a commit\"},"
                "{\"name\":\"task-odd\",\"ref\":\"refs/claims/task-odd\",\"claimed_at\":"
                "\"1999-13-01T00:00:00Z\",\"age_seconds\":null,\"orphaned\":true,"
                "\"threshold_days\":3}]\n");
  // Two of the four entries have a number: the commit entry has no age at all and the impossible
  // date has null.
  ASSERT_EQ(ages.size(), 2u);
  // The claims keep ageing while the test runs, so 30 seconds of difference are allowed around
  // 435600 and 7260.
  EXPECT_NEAR(ages[0], 5 * 86400 + 3600, 30);
  EXPECT_NEAR(ages[1], 2 * 3600 + 60, 30);
  // Reading changes nothing on origin.
  EXPECT_EQ(origin_claim("pr-7"), "claim " + fresh + " alice");
}

TEST_F(Claims, RepoWordsAndRefusals) {
  const std::string projects = iso_.path("projects");
  const std::string give = "qmr: give a repo: qmr claims <repo> [--json], or qmr claims --repo <path>\n";
  // One command line with its exit code and the exact text of both output streams.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The cases also settle which word counts. A --repo with no value leaves "p" in force,
  // --repo=<path> wins over a project word, and of two project words the later one is used, so "p
  // --json extra" asks about extra.
  const Case cases[] = {
      {{"claims"}, 1, "", give},
      {{"claims", "--json"}, 1, "", give},
      {{"claims", "p"}, 0, "(none)\n", ""},
      {{"claims", "p", "--repo"}, 0, "(none)\n", ""},
      {{"claims", "--repo", project_, "--json"}, 0, "[]\n", ""},
      {{"claims", "--repo=" + iso_.path("nowhere"), "p"}, 1, "",
       "qmr: " + iso_.path("nowhere") + " is not a git repository\n"},
      {{"claims", "p", "--json", "extra"}, 1, "",
       "qmr: " + projects + "/extra is not a git repository\n"},
      {{"claims", "../p"}, 1, "",
       "qmr: '../p' is not a project name — a project is one entry of the projects directory: "
       "no '/', not '.' or '..', not beginning with '-'\n"},
      {{"--refusals-json", "claims", "extra"}, 1, "",
       "{\"refusal\":{\"code\":\"claims-not-a-repository\",\"params\":{\"path\":\"" + projects +
           "/extra\"},\"text\":\"qmr: " + projects + "/extra is not a git repository\"}}\n"},
  };
  for (const Case& c : cases) {
    RunResult r = iso_.qmr(c.args);
    // Joins the arguments so that a failure names the case it belongs to.
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(r.code, c.code) << words;
    EXPECT_EQ(r.out, c.out) << words;
    EXPECT_EQ(r.err, c.err) << words;
  }
}

TEST_F(Claims, AnOriginThatCannotBeAskedOrReadFails) {
  // A ref whose name could not be a claim is reported, never handed on to git; the
  // claims beside it are still answered.
  const std::string at = ago(60);
  push_claim("issue-1", "claim " + at);
  push_claim("odd/nested", "claim " + at);
  RunResult r = iso_.qmr({"claims", "p"});
  // One unreadable claim makes the whole command fail, even though issue-1 is answered.
  EXPECT_EQ(r.code, 1);
  // Names are padded to ten characters and a space: "issue-1" is followed by four spaces,
  // "odd/nested" by one.
  EXPECT_EQ(r.out,
            "issue-1    claimed " + at + "   1m ago\n"
            "odd/nested not read: 'odd/nested' is not a claim name — a claim is named only with "
            "letters, digits, '-' and '_'\n");

  git({"remote", "remove", "origin"});
  r = iso_.qmr({"claims", "p"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "could not ask: fatal: 'origin' does not appear to be a git repository\n");
  r = iso_.qmr({"claims", "p", "--json"});
  EXPECT_EQ(r.code, 1);
  // The failure is an object with an error, where a successful listing is an array, and it goes to
  // standard output like the text form.
  EXPECT_EQ(r.out, "{\"error\":\"could not ask: fatal: 'origin' does not appear to be a git repository\"}\n");
}

// Adds a fake gh that logs its arguments and the folder it runs in. A test has to pass gh_ to qmr
// for the logs to be written.
class ClaimRelease : public Claims {
 protected:
  void SetUp() override {
    // This override replaces the base one, so the origin and the checkout exist only if it is
    // called here.
    Claims::SetUp();
    install_fake(iso_, "fake-gh", "gh");
    gh_ = {{"FAKE_GH_LOG", iso_.path("gh.log")}, {"FAKE_GH_CWD_LOG", iso_.path("gh.cwd")}};
  }
  // No log file means that gh was not run, which reads as an empty log.
  std::string gh_log() {
    return fs::exists(iso_.path("gh.log")) ? read_file(iso_.path("gh.log")) : "";
  }
  EnvChanges gh_;
};

// Used with regex_match, which must cover the whole blob: a time alone passes, while a holder's
// name or even a newline after it does not.
const std::regex kNobodyNow("claim 2[0-9]{3}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

TEST_F(ClaimRelease, AStaleClaimIsReleasedRetakenAndTold) {
  // Three days is past the threshold of 2 days that applies here, where no AGENTS.md sets another.
  const std::string old = ago(3 * 86400);
  push_claim("issue-12", "claim " + old + " ab-developer-xyz developer");
  push_claim("pr-7", "claim " + old + " alice");

  // A bare number stands for an issue, so "12" releases issue-12 and leaves pr-7 for the next
  // call.
  RunResult r = iso_.qmr({"claim-release", "p", "12"}, {}, {}, gh_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "released and reclaimed issue-12 (was claimed " + old +
                       ", older than the 2d threshold)\n");
  EXPECT_EQ(r.err, "");
  // The claim is not just deleted: origin holds a new one with a time and no holder.
  EXPECT_TRUE(std::regex_match(origin_claim("issue-12"), kNobodyNow)) << origin_claim("issue-12");

  r = iso_.qmr({"claim-release", "p", "pr-7"}, {}, {}, gh_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(origin_claim("pr-7"), kNobodyNow));
  // The kind of claim chooses the gh command, "issue comment" or "pr comment", and the number is
  // passed without its prefix.
  EXPECT_EQ(gh_log(),
            "issue comment 12 --body **[qmr claim-release]** Took over a claim from " + old +
                " (older than 2d).\n"
                "pr comment 7 --body **[qmr claim-release]** Took over a claim from " + old +
                " (older than 2d).\n");
  // gh finds the repository from the checkout it runs in.
  EXPECT_EQ(read_file(iso_.path("gh.cwd")), project_ + "\n" + project_ + "\n");
}

TEST_F(ClaimRelease, AFailedCommentIsOnlyAWarning) {
  const std::string old = ago(3 * 86400);
  const std::string done =
      "released and reclaimed issue-3 (was claimed " + old + ", older than the 2d threshold)\n";

  // Signed out.
  push_claim("issue-3", "claim " + old);
  EnvChanges signed_out = gh_;
  signed_out.emplace_back("FAKE_GH_CODE", "1");
  signed_out.emplace_back("FAKE_GH_ERR", "gh: not logged in");
  RunResult r = iso_.qmr({"claim-release", "p", "issue-3"}, {}, {}, signed_out);
  // Success in spite of gh's failure, because the claim has already changed hands on origin. The
  // error gh printed is passed on in the warning.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, done);
  EXPECT_EQ(r.err, "qmr: reclaimed issue-3, but could not post the takeover comment: gh: not logged in\n");

  // No gh at all: only git is on the path.
  git({"push", "-q", "origin", ":refs/claims/issue-3"});
  // The same old time again, so the expected line in `done` fits this run too. The reclaimed ref
  // had to be deleted first because push_claim() does not force.
  push_claim("issue-3", "claim " + old);
  fs::remove(iso_.fake_bin() + "/gh");
  // PATH is reduced to the fake folder below, so git has to be linked into it or the claim itself
  // could not be changed.
  fs::create_symlink("/usr/bin/git", iso_.fake_bin() + "/git");
  r = iso_.qmr({"claim-release", "p", "issue-3"}, {}, {}, {{"PATH", iso_.fake_bin()}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, done);
  EXPECT_EQ(r.err, "qmr: reclaimed issue-3, but could not post the takeover comment: gh is not installed\n");
  EXPECT_TRUE(std::regex_match(origin_claim("issue-3"), kNobodyNow));
}

TEST_F(ClaimRelease, RefusalsLeaveEveryClaimAlone) {
  // One day old, so younger than the 2-day threshold.
  const std::string young = ago(86400);
  push_claim("issue-5", "claim " + young + " alice");
  push_claim("issue-6", "claim");
  // Old enough to be released under the usual threshold. It is kept for the last check, where the
  // timeout setting alone must prevent that.
  push_claim("issue-7", "claim " + ago(30 * 86400));
  const std::string before = origin_refs();
  const std::string usage = "qmr: usage: qmr claim-release <repo> <N|issue-N|pr-N> [--repo <path>]\n";
  const std::string not_a_name = "' is not a claim name — use a bare issue number, or 'issue-N' / 'pr-N'\n";

  struct Case {
    std::vector<std::string> args;
    std::string err;  // a prefix where the rest holds a time
  };
  // "--repo <path>" does not replace the <repo> word: with only "5" left after it the usage is
  // shown, while "--repo=<path> p 5" gets as far as the claim. Names are case-sensitive, so PR-7
  // is refused.
  const Case cases[] = {
      {{"claim-release", "p"}, usage},
      {{"claim-release", "", "5"}, usage},
      {{"claim-release", "--repo", project_, "5"}, usage},
      {{"claim-release", "p", "12a"}, "qmr: '12a" + not_a_name},
      {{"claim-release", "p", "PR-7"}, "qmr: 'PR-7" + not_a_name},
      {{"claim-release", "p", "issue-"}, "qmr: 'issue-" + not_a_name},
      {{"claim-release", "p", "pr-1;x"}, "qmr: 'pr-1;x" + not_a_name},
      {{"claim-release", "p", "99"}, "qmr: no claim held on refs/claims/issue-99 — nothing to release\n"},
      {{"claim-release", "p", "issue-6"},
       "qmr: refs/claims/issue-6 does not look like a claim blob (no timestamp) — refusing to touch it\n"},
      {{"claim-release", "p", "5"},
       "qmr: issue-5 was claimed " + young + " — younger than the 2-day threshold ("},
      {{"claim-release", "--repo=" + project_, "p", "5"},
       "qmr: issue-5 was claimed " + young + " — younger than the 2-day threshold ("},
      {{"--refusals-json", "claim-release", "p", "5"},
       "{\"refusal\":{\"code\":\"refused\",\"params\":{},\"text\":\"qmr: issue-5 was claimed " +
           young + " — younger than the 2-day threshold ("},
  };
  for (const Case& c : cases) {
    RunResult r = iso_.qmr(c.args, {}, {}, gh_);
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(r.code, 1) << words;
    EXPECT_EQ(r.out, "") << words;
    // Only the beginning is compared, as the text after the last parenthesis depends on when the
    // test runs.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << words;
  }

  // A timeout too long to land on a date shows no claim past it.
  write_file(project_ + "/AGENTS.md", "claim-timeout-days: 99999999999999999999\n");
  // The number does not fit in 64 bits. The command must refuse it and not fall back to the 2
  // days, under which this 30-day-old claim would be released.
  RunResult r = iso_.qmr({"claim-release", "p", "issue-7"}, {}, {}, gh_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("claim-timeout-days is 99999999999999999999, which is not a number of "
                       "days that lands on a date"),
            std::string::npos)
      << r.err;
  // The listing applies the same rule: with no usable limit not even the 30-day-old claim is
  // called orphaned.
  EXPECT_EQ(iso_.qmr({"claims", "p"}).out.find("orphaned"), std::string::npos);

  // Covers all the refusals above at once: the same refs with the same object ids, and no comment
  // posted through gh.
  EXPECT_EQ(origin_refs(), before);
  EXPECT_EQ(gh_log(), "");
}

}  // namespace
}  // namespace qmr
