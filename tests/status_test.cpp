// qmr status against a fake gh that answers call by call and keeps each call's words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/timefmt.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::FakeGhSeq;
using testing::git_in;
using testing::init_repo;
using testing::Isolated;
using testing::make_dirs;
using testing::RunResult;
using testing::write_file;

// The jq programs gh is handed, one per kind of search.
const std::string kReadyJq =
    R"j("\u001d\(length)", (.[] | select(any((.labels // [])[]; .name == "needs-decision") | not) | select(any((.labels // [])[]; .name == "in-progress") | not) | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), ""] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))j";
// The count is taken from the whole array before the selects run, so it can be higher than the
// number of records that follow. Here pull requests by dependabot and those labelled "approved"
// are dropped. The gsub strips the separator characters from the values, so a title can't break a
// record apart.
const std::string kReviewJq =
    R"j("\u001d\(length)", (.[] | select(.author.login | test("dependabot") | not) | select(any((.labels // [])[]; .name == "approved") | not) | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), ""] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))j";
// Has no select, so it keeps each result; the sixth column stays empty.
const std::string kPlainJq =
    R"j("\u001d\(length)", (.[] | . | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), ""] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))j";
// The same search returns issues and pull requests, so the sixth column says which one a record
// is.
const std::string kWaitingJq =
    R"j("\u001d\(length)", (.[] | . | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), if .isPullRequest then "pr" else "issue" end] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))j";
// The sixth column carries closedAt, which the board gives out as merged_at.
const std::string kMergedJq =
    R"j("\u001d\(length)", (.[] | . | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), (.closedAt // "")] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))j";

// The fields common to the searches. A search whose jq program reads more, such as labels or
// isPullRequest, has to add those names, or gh would not deliver them.
const std::string kBase = "repository,number,title,url,updatedAt";

// Builds what the jq programs print for one result: a start mark, the columns with a separator
// between them, and a newline. For "web" and "7" that is \x1e, web, \x1f, 7, newline. Callers pass
// six columns, with an empty last one where the search has no extra value.
std::string record(std::vector<std::string> columns) {
  std::string out = "\x1e";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back('\x1f');
    out += columns[i];
  }
  return out + "\n";
}

// Stands for the first line of a gh answer. The number is independent of the records after it,
// which lets a test claim 100 results while supplying one.
std::string count_line(int n) { return "\x1d" + std::to_string(n) + "\n"; }

class StatusCli : public ::testing::Test {
 protected:
  RunResult status(const std::vector<std::string>& args, const EnvChanges& extra = {}) {
    EnvChanges env = gh_.env();
    // Owner and reviewer are cleared so that a test starts without them. A test that wants one
    // passes it in extra, which is appended after these entries.
    env.insert(env.end(), {{"QMR_OWNER", kUnsetEnv}, {"QMR_REVIEWER", kUnsetEnv}});
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> words{"status"};
    words.insert(words.end(), args.begin(), args.end());
    return iso_.qmr(words, iso_.root(), std::nullopt, env);
  }

  // A project link under the projects folder, to a repository whose origin is the URL.
  void project(const std::string& name, const std::string& origin,
               const std::optional<std::string>& agents_md) {
    // The repository lives outside the projects folder and is only linked into it, so these tests
    // also cover projects reached through a symlink.
    const std::string repo = iso_.path("repos/" + name);
    make_dirs(repo);
    init_repo(iso_, repo);
    git_in(iso_, repo, {"remote", "add", "origin", origin});
    // nullopt leaves the file out altogether, which is a different case from an AGENTS.md without
    // a max-open-prs line.
    if (agents_md) write_file(repo + "/AGENTS.md", *agents_md);
    // In a helper, ASSERT only returns from the helper; the test that called it goes on, already
    // marked as failed.
    ASSERT_EQ(symlink(repo.c_str(), iso_.path("projects/" + name).c_str()), 0);
  }

  Isolated iso_;
  // Must stay below iso_: members are built in the order of declaration, and this one is handed
  // iso_ on construction.
  FakeGhSeq gh_{iso_};
};

std::string usage() {
  // The static makes the program run once, however often the text is asked for. It uses an
  // Isolated of its own, since this is a free function without a fixture.
  static const std::string text = [] {
    Isolated iso;
    return iso.qmr({"status", "--help"}).out;
  }();
  return text;
}

TEST_F(StatusCli, ArgumentErrors) {
  const std::string help = usage();
  ASSERT_TRUE(help.starts_with("Usage:\n  qmr status [owner]  "));
  EXPECT_TRUE(help.ends_with("2 for a usage error (--since without --json, a malformed <time>).\n"));
  // Together with the start and the end checked above, the line count notices a line added to or
  // lost from the middle of the help.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 36);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // The words are read from left to right and the first decisive one wins: -h before --bogus gives
  // help and 0, --bogus before --help gives 2. A trailing --since without a value prints the help
  // on stderr. An empty owner counts as none and is reported before the malformed time, and the
  // hint repeats --json when it was given.
  const Case cases[] = {
      {{"acme", "-h", "--bogus"}, 0, help, ""},
      {{"acme", "--bogus", "--help"}, 2, "", "qmr: unknown option --bogus\n" + help},
      {{"acme", "--json", "--since"}, 2, "", help},
      {{"acme", "--since", "2026-09-22T08:00:00Z"}, 2, "",
       "qmr: --since needs --json (see qmr status --help)\n"},
      {{}, 1, "", "qmr: give an owner: qmr status <owner>  (or set QMR_OWNER)\n"},
      {{"", "--json", "--since=garbage"}, 1, "",
       "qmr: give an owner: qmr status <owner> --json  (or set QMR_OWNER)\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = status(c.args);
    // The number of words is printed on failure as a hint to which case it was.
    EXPECT_EQ(r.code, c.code) << c.args.size();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // One check after the loop covers all the cases: none of them may get as far as asking gh.
  EXPECT_EQ(gh_.calls(), 0);

  // The owner is fine here, so this reaches the later step of finding the projects folder and
  // fails with 1, not with the 2 of a usage error.
  const RunResult no_dir = status({"acme"}, {{"QMR_PROJECTS_DIR", kUnsetEnv},
                                             {"HOME", kUnsetEnv},
                                             {"XDG_DATA_HOME", kUnsetEnv}});
  EXPECT_EQ(no_dir.code, 1);
  EXPECT_EQ(no_dir.err,
            "qmr: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) "
            "\u2014 set QMR_PROJECTS_DIR to the directory quillmere keeps its projects in\n");
}

TEST_F(StatusCli, SinceMustBeAUtcTime) {
  // In turn: a day that February doesn't have, an offset other than zero, a date without a time, a
  // lower-case z, and an empty value. The JSON board test below shows that an offset of +00:00 is
  // accepted.
  for (const std::string since : {"2026-02-30T08:00:00Z", "2026-09-22T08:00:00+02:00",
                                  "2026-09-22", "2026-09-22T08:00:00z", ""}) {
    const RunResult r = status({"acme", "--json", "--since=" + since});
    EXPECT_EQ(r.code, 2) << since;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qmr: --since '" + since +
                         "' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)\n");
  }
  EXPECT_EQ(gh_.calls(), 0);
}

TEST_F(StatusCli, WithoutGhEverySectionCouldNotBeAsked) {
  // PATH holds nothing but the fake directory, and the fake gh is removed from it below, so a gh
  // installed on the machine can't be found instead.
  const EnvChanges no_gh{{"PATH", iso_.fake_bin()}};
  std::filesystem::remove(iso_.fake_bin() + "/gh");

  const RunResult text = status({"acme"}, no_gh);
  EXPECT_EQ(text.code, 1);
  // Each section reports its own failure, so the board keeps its full shape. The line about
  // QMR_REVIEWER appears because no reviewer is set.
  EXPECT_EQ(text.out,
            "ready to pick up:\n  could not ask: gh is not installed\n"
            "waiting for review:\n  could not ask: gh is not installed\n"
            "  (approximate \u2014 set QMR_REVIEWER to your reviewer login for the exact queue)\n"
            "approved, waiting for merge:\n  could not ask: gh is not installed\n"
            "waiting on you:\n  could not ask: gh is not installed\n");
  EXPECT_EQ(text.err, "\nSome questions could not be asked \u2014 this board is incomplete.\n");

  // No owner word is given, so this also shows QMR_OWNER being used in its place.
  const RunResult json = status({"--json"}, {{"PATH", iso_.fake_bin()}, {"QMR_OWNER", "acme"}});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "");
  const std::string error = R"({"ok":false,"error":"gh is not installed"})";
  // Only the end is compared, because the part before it holds the time of the run. With --json
  // the errors stay inside the sections and stderr remains empty.
  EXPECT_TRUE(json.out.ends_with(R"("waiting_on_you":)" + error + R"(,"approved":)" + error +
                                 R"(,"waiting_for_review":)" + error + R"(,"ready":)" + error +
                                 "}\n"))
      << json.out;
}

TEST_F(StatusCli, TextBoardFromCannedRecords) {
  gh_.answer(1, count_line(2) + record({"web", "12", "Add search", "https://github.com/acme/web/issues/12",
                                    "2026-03-01T00:00:00Z", ""}));
  gh_.answer(2, count_line(0));
  // web#7 is in this answer and in the next one, as both feed the approved section. The board must
  // list it once.
  gh_.answer(3, count_line(1) + record({"web", "7", "Fix login", "u7", "t", ""}));
  gh_.answer(4, count_line(2) + record({"web", "7", "Fix login", "u7", "t", ""}) +
                record({"api", "3", "Bump deps", "u3", "t", ""}));
  // A failed call with two lines on stderr; the board shows only the first, "HTTP 502: Bad
  // gateway".
  gh_.answer(5, "", 1, "HTTP 502: Bad gateway\nretry later\n");
  // The local projects' open pull requests, in name order.
  gh_.answer(6, "");
  const auto now = std::chrono::system_clock::now();
  // The two proj-developer branches count as agent work and feature-x does not. The oldest of them
  // is 73 hours old, which is 3 whole days; had feature-x counted, 900 hours would give 37 days.
  // The spare hour over 72 means that a slow run can't change the result.
  gh_.answer(7, "proj-developer " + utc_time_text(now - std::chrono::hours(30)) + "\n" +
                "proj-developer-2 " + utc_time_text(now - std::chrono::hours(73)) + "\n" +
                "feature-x " + utc_time_text(now - std::chrono::hours(900)) + "\n");
  // proj matches the owner acme although its URL says Acme, and badcap matches through the ssh
  // form of the URL. The projects other and noagents get neither a line on the board nor a gh
  // call.
  project("proj", "https://github.com/Acme/proj.git", "max-open-prs: 2\n");
  project("badcap", "git@github.com:acme/badcap.git", "max-open-prs: lots\n");
  project("other", "https://github.com/someone/other.git", "# other\n");
  project("noagents", "https://github.com/acme/noagents.git", std::nullopt);

  // The second word, "extra", is accepted without a message and changes nothing.
  const RunResult r = status({"acme", "extra"});
  EXPECT_EQ(r.code, 1);
  // proj has 2 agent pull requests and a cap of 2, so reaching the cap already counts as full. A
  // cap that is not a number is named in the line and not applied.
  EXPECT_EQ(r.out,
            "ready to pick up:\n"
            "  web#12  Add search\n"
            "  (blocked issues are counted here \u2014 the developer skips them)\n"
            "waiting for review:\n"
            "  (none)\n"
            "  (approximate \u2014 set QMR_REVIEWER to your reviewer login for the exact queue)\n"
            "approved, waiting for merge:\n"
            "  web#7  Fix login\n"
            "  api#3  Bump deps\n"
            "waiting on you:\n"
            "  could not ask: HTTP 502: Bad gateway\n"
            "agent PRs open:\n"
            "  badcap: no agent PRs open (max-open-prs 'lots' in AGENTS.md is not a positive "
            "integer \u2014 no cap applied)\n"
            "  proj: 2 agent PRs open, oldest waiting 3d (cap 2 \u2014 full)\n");
  EXPECT_EQ(r.err, "\nSome questions could not be asked \u2014 this board is incomplete.\n");

  // Five searches and one call each for badcap and proj. This has to stop the test on failure,
  // since the checks below read calls by number.
  ASSERT_EQ(gh_.calls(), 7);
  using W = std::vector<std::string>;
  const W tail_plain{"--limit", "100", "--json", kBase, "--jq", kPlainJq};
  // Takes the head by value, so the appended words go into a copy and the shared tail can be used
  // again.
  auto with = [](W head, const W& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(gh_.words(1),
            (W{"search", "issues", "label:released,ready", "--owner", "acme", "--state", "open",
               "--limit", "100", "--json", kBase + ",labels", "--jq", kReadyJq}));
  // Without a reviewer the search can only ask for pull requests that have no review, which is why
  // the board calls the section approximate.
  EXPECT_EQ(gh_.words(2),
            (W{"search", "prs", "--owner", "acme", "--state", "open", "--draft=false", "--review",
               "none", "--limit", "100", "--json", kBase + ",author,labels", "--jq", kReviewJq}));
  EXPECT_EQ(gh_.words(3), with({"search", "prs", "--owner", "acme", "--state", "open",
                                    "--review", "approved"},
                                   tail_plain));
  // The second approved search goes by the label instead of the review state, and leaves drafts
  // out.
  EXPECT_EQ(gh_.words(4), with({"search", "prs", "--owner", "acme", "--state", "open",
                                    "--draft=false", "--label", "approved"},
                                   tail_plain));
  EXPECT_EQ(gh_.words(5),
            (W{"search", "issues", "--owner", "acme", "--state", "open", "--label",
               "needs-decision", "--include-prs", "--limit", "100", "--json",
               kBase + ",isPullRequest", "--jq", kWaitingJq}));
  EXPECT_EQ(gh_.words(6)[0], "pr");
  // The repository name comes from the origin URL with .git removed and its capital letter kept.
  // proj is call 7 because badcap sorts before it.
  EXPECT_EQ(gh_.words(7)[3], "Acme/proj");
}

TEST_F(StatusCli, JsonBoardSinceATime) {
  // The JSON board asks in an order of its own, beginning with what waits on you. The quotes in
  // the title must come out escaped, and the empty number of the second record must become null.
  gh_.answer(1, count_line(2) + record({"api", "5", "Decide \"this\"", "u5", "2026-09-23T01:00:00Z", "issue"}) +
                record({"web", "", "Odd", "u", "t", "pr"}));
  gh_.answer(2, count_line(1) + record({"web", "7", "Fix login", "u7", "t7", ""}));
  gh_.answer(3, count_line(1) + record({"web", "7", "Fix login", "u7", "t7", ""}));
  // 100 results equal the --limit of 100, so more may exist and the section is marked truncated,
  // even though only one record follows.
  gh_.answer(4, count_line(100) + record({"web", "9", "Review me", "u9", "t9", ""}));
  // No count line comes first, so the output can't be read as a result. The section fails with the
  // text quoted, and the run exits with 1.
  gh_.answer(5, "Not Found\n");
  gh_.answer(6, count_line(1) + record({"web", "4", "Merged", "u4", "t4", "2026-09-23T10:00:00Z"}));

  // The fraction and the +00:00 are accepted but normalised: the board and the searches use
  // 2026-09-22T08:00:00Z.
  const RunResult r = status({"acme", "--json", "--since", "2026-09-22T08:00:00.123+00:00"},
                             {{"QMR_REVIEWER", "rev"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  const std::string key = R"("generated_at":")";
  const std::size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  // 20 is the length of a time such as 2026-09-22T08:00:00Z. The value differs between runs, so it
  // is cut out here and put back into the expected text.
  const std::string generated = r.out.substr(at + key.size(), 20);
  // Parsing must give back the identical text, which proves that the time is valid and already in
  // the normal form.
  EXPECT_EQ(parse_utc_time(generated), generated);
  EXPECT_EQ(r.out,
            R"({"owner":"acme","since":"2026-09-22T08:00:00Z","generated_at":")" + generated + R"(",)"
            R"("waiting_on_you":{"ok":true,"truncated":false,"items":[)"
            R"({"repo":"api","number":5,"title":"Decide \"this\"","url":"u5","updated_at":"2026-09-23T01:00:00Z","kind":"issue"},)"
            R"({"repo":"web","number":null,"title":"Odd","url":"u","updated_at":"t","kind":"pr"}]},)"
            R"("approved":{"ok":true,"truncated":false,"items":[)"
            R"({"repo":"web","number":7,"title":"Fix login","url":"u7","updated_at":"t7"}]},)"
            R"("waiting_for_review":{"ok":true,"truncated":true,"items":[)"
            R"({"repo":"web","number":9,"title":"Review me","url":"u9","updated_at":"t9"}]},)"
            R"("ready":{"ok":false,"error":"unexpected gh output: Not Found"},)"
            R"("merged":{"ok":true,"truncated":false,"items":[)"
            R"({"repo":"web","number":4,"title":"Merged","url":"u4","updated_at":"t4","merged_at":"2026-09-23T10:00:00Z"}]}})"
            "\n");

  ASSERT_EQ(gh_.calls(), 6);
  using W = std::vector<std::string>;
  const W since{"--updated", ">=2026-09-22T08:00:00Z"};
  EXPECT_EQ(gh_.words(1),
            (W{"search", "issues", "--owner", "acme", "--state", "open", "--label",
               "needs-decision", "--include-prs", "--updated", ">=2026-09-22T08:00:00Z", "--limit",
               "100", "--json", kBase + ",isPullRequest", "--jq", kWaitingJq}));
  // With QMR_REVIEWER set, the search asks for reviews requested from that login, in place of the
  // "--review none" used without one.
  EXPECT_EQ(gh_.words(4),
            (W{"search", "prs", "--owner", "acme", "--state", "open", "--draft=false",
               "--review-requested", "rev", "--updated", ">=2026-09-22T08:00:00Z", "--limit", "100",
               "--json", kBase + ",author,labels", "--jq", kReviewJq}));
  EXPECT_EQ(gh_.words(5),
            (W{"search", "issues", "label:released,ready", "--owner", "acme", "--state", "open",
               "--updated", ">=2026-09-22T08:00:00Z", "--limit", "100", "--json",
               kBase + ",labels", "--jq", kReadyJq}));
  // Merged pull requests are no longer open, so this search has no --state open, and it compares
  // the merge time instead of the last update.
  EXPECT_EQ(gh_.words(6),
            (W{"search", "prs", "--owner", "acme", "--merged-at", ">=2026-09-22T08:00:00Z",
               "--limit", "100", "--json", kBase + ",closedAt", "--jq", kMergedJq}));
}

}  // namespace
}  // namespace qmr
