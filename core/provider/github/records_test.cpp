// What gh answers and the body lines: the jq programs, splitting records, the verdict of
// a pull request's reviews, and the readers and writers of the tool's body lines.
#include "core/provider/github/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/sys/runner.h"

namespace qmr::github {
namespace {

// Commit ids of ten hex digits, so they pass as the 7 to 64 digits an "Offered at" line needs. In
// the verdict cases kC1 is both the head and the offered commit, and kC0 stands for an older one.
const std::string kC1 = "c1c1c1c1c1";
const std::string kC2 = "c2c2c2c2c2";
const std::string kC0 = "c0c0c0c0c0";

// Builds one record as the jq programs print it: the record separator, the joined fields, then the
// newline that ends a line of output. The number of fields is not checked, so a test can pass too
// few on purpose.
std::string record(const std::vector<std::string>& fields) {
  std::string line = "\x1e";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A separator goes before each field but the first, so twelve fields get eleven separators and
    // no empty thirteenth.
    if (i) line += '\x1f';
    line += fields[i];
  }
  return line + "\n";
}

// The body comes last among the parameters because it may be left out, but it is written fourth,
// ahead of the time, which is the order kPrFilter prints.
std::string review(const std::string& author, const std::string& state, const std::string& commit,
                   const std::string& at, const std::string& body = "") {
  return author + "\x1c" + state + "\x1c" + commit + "\x1c" + body + "\x1c" + at;
}

// An empty list gives an empty string, the same field that the cases without reviews pass
// directly.
std::string reviews(const std::vector<std::string>& all) {
  std::string joined;
  for (std::size_t i = 0; i < all.size(); ++i) joined += (i ? "\x1b" : "") + all[i];
  return joined;
}

// One open pull request by "dev" on head commit c1.
std::string pr_line(const std::string& body, const std::string& decision,
                    const std::string& reviews_field, const std::string& author = "dev") {
  // The twelve values must stay in the order of kPrFilter: the readers know a field only by its
  // place. The empty one after the decision is the labels.
  return record({"5", "feature", kC1, "Title", body, "OPEN", decision, "", author, "false", "main",
                 reviews_field});
}

TEST(GithubRecords, JqProgramsAreExact) {
  // The programs are written out again here in full, so a change to one must be made in both
  // places, and in the reader too if a field moves. Characters are removed from each value before
  // the join, so the separators left in a line are those the program added.
  EXPECT_EQ(kIssueFilter,
            R"jq("\u001e" + ([(.number|tostring), (.title // ""), (.body // ""), (.state // ""), ((.labels // []) | map(.name) | join(",")), (.author.login // ""), (.createdAt // ""), (.updatedAt // ""), (((.comments // []) | map(.body // "") | map(select(startswith("**[qmr]** "))) | last) // "")] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f")))jq");
  EXPECT_EQ(kCommentFilter,
            R"jq((.comments // [])[] | "\u001e" + ([(.author.login // ""), (.createdAt // ""), (.body // "")] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f")))jq");
  // The removed range starts at 1b here, not 1d, because reviews are joined by two more
  // separators. The reviews are added after the other eleven fields have been joined and stripped;
  // stripped along with them, they would lose the separators between reviews and between their
  // fields.
  EXPECT_EQ(kPrFilter,
            R"jq("\u001e" + ([(.number|tostring), (.headRefName // ""), (.headRefOid // ""), (.title // ""), (.body // ""), (.state // ""), (.reviewDecision // ""), ((.labels // []) | map(.name) | join(",")), (.author.login // ""), ((.isDraft // false) | tostring), (.baseRefName // "")] | map((. // "") | tostring | gsub("[\u001b-\u001f]"; "")) | join("\u001f")) + "\u001f" + ((.reviews // []) | map([(.author.login // ""), (.state // ""), (.commit.oid // ""), (.body // ""), (.submittedAt // "")] | map((. // "") | tostring | gsub("[\u001b-\u001f]"; "")) | join("\u001c")) | join("\u001b")))jq");
}

// The programs run through a real jq where there is one, so that what they print is what
// the readers read: separators inside values are gone, missing values are empty.
TEST(GithubRecords, JqOutputReadsBack) {
  // Only this path is looked at; a jq elsewhere on the machine does not make the test run.
  if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "no jq here";
  auto jq = [](const std::string& program, const std::string& json) {
    // With -r jq prints the bare string. Without it the line would be quoted JSON with the
    // separators escaped, and the readers would find none.
    auto out = system_runner().output_with_input("/usr/bin/jq", {"-r", program}, std::nullopt, json);
    // An ASSERT cannot stand in a lambda that returns a value, so a failed run is noted here and
    // the caller's ASSERT on the number of records ends the test.
    EXPECT_TRUE(out && out->code == 0);
    return out ? out->stdout_text : std::string();
  };
  // The first issue has separators inside its title and a plain comment after the tool's one. The
  // second has null or absent values, which must come out as empty fields and not shift the ones
  // after them.
  const std::string issues = R"json([
    {"number": 12, "title": "Fix\u001fthe\u001ething", "body": "desc\n\nBy: a (developer)",
     "state": "OPEN", "labels": [{"name": "in-progress"}, {"name": "ready"}],
     "author": {"login": "octo"}, "createdAt": "2026-01-01T00:00:00Z",
     "updatedAt": "2026-01-02T00:00:00Z",
     "comments": [{"body": "**[qmr]** paused: x"}, {"body": "hello"}]},
    {"number": 3, "title": null, "state": "CLOSED", "author": null, "comments": []}])json";
  // The issue program handles one issue, so ".[]" feeds it the array item by item and each gives
  // its own record.
  auto read = parse_issue_records(jq(".[] | " + kIssueFilter, issues));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].number, 12u);
  // Separators are dropped, not replaced by a blank, so the words on both sides run together.
  EXPECT_EQ(read[0].title, "Fixthething");
  // Line breaks inside a body survive, since a record ends at the next record separator and not at
  // a newline. This reader leaves the "By: " paragraph in the body.
  EXPECT_EQ(read[0].body, "desc\n\nBy: a (developer)");
  EXPECT_FALSE(read[0].closed);
  EXPECT_EQ(read[0].labels, (std::vector<std::string>{"in-progress", "ready"}));
  EXPECT_EQ(read[0].author, "octo");
  EXPECT_EQ(read[0].updated_at, "2026-01-02T00:00:00Z");
  // The filter keeps the comments that start with the tool's prefix and takes the last of those,
  // so the later "hello" does not hide it.
  EXPECT_EQ(read[0].last_tool_comment, "**[qmr]** paused: x");
  EXPECT_TRUE(read[1].closed);
  EXPECT_EQ(read[1].title, "");
  EXPECT_TRUE(read[1].labels.empty());

  // This program walks the comments itself, so it gets the single object without a ".[]" in front.
  auto comments = parse_comment_records(
      jq(kCommentFilter, R"json({"comments": [{"author": {"login": "octo"}, "createdAt": "t1",
                                          "body": "a\u001eb"}]})json"));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].author, "octo");
  EXPECT_EQ(comments[0].body, "ab");

  auto prs = parse_pr_records(jq(".[] | " + kPrFilter, R"json([
    {"number": 5, "headRefName": "feature", "headRefOid": "c1c1c1c1c1", "title": "T\u001b",
     "body": "Closes #12\n\nOffered at c1c1c1c1c1 by dev", "state": "OPEN",
     "reviewDecision": "APPROVED", "labels": [], "author": {"login": "dev"}, "isDraft": false,
     "baseRefName": "main",
     "reviews": [{"author": {"login": "rev"}, "state": "APPROVED",
                  "commit": {"oid": "c1c1c1c1c1"}, "body": "ok\u001c", "submittedAt": "t"}]},
    {"number": 6, "isDraft": true, "reviews": []}])json"));
  ASSERT_EQ(prs.size(), 2u);
  EXPECT_EQ(prs[0].title, "T");
  EXPECT_TRUE(prs[0].open);
  EXPECT_EQ(prs[0].verdict, PrVerdict::Approved);
  // The review's body was "ok" followed by 1c. Had that character stayed, it would have split the
  // body in two and pushed the time out of its place.
  EXPECT_EQ(prs[0].deciding, (Review{"rev", "APPROVED", "c1c1c1c1c1", "ok", "t"}));
  EXPECT_TRUE(prs[1].draft);
  EXPECT_EQ(prs[1].verdict, PrVerdict::None);
}

TEST(GithubRecords, SplitRecordsPadsCutsAndSkips) {
  // The literals are cut after each escape because a hex escape takes every hex digit that
  // follows: "\x1e1" would be one escape, not a separator and a 1. The first record has two fields
  // and is padded, the second has four and loses "d", and the bare separator at the end still
  // makes a record of three empty fields.
  auto records = split_records("\x1e" "1\x1f" "a\n\x1e" "2\x1f" "b\x1f" "c\x1f" "d\n\x1e", 3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"1", "a", ""}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"2", "b", "c"}));
  EXPECT_EQ(records[2], (std::vector<std::string>{"", "", ""}));
  // Records whose number does not read are dropped by every reader.
  auto issues = parse_issue_records(record({"x1", "t"}) + record({"+7", "t"}) + "\x1e");
  // Of three records one is left: "x1" is no number, "+7" reads as 7, and the bare separator has
  // an empty number.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].number, 7u);
}

TEST(GithubRecords, WholeNumbers) {
  struct Case { std::string text; std::optional<uint64_t> n; };
  // The two long values are the largest 64-bit number and one more, which must give none and not
  // wrap round to 0. Blanks are not trimmed here, so "1 " is refused.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"+12", 12},
                                         {"007", 7},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-3", std::nullopt},
                                         {"++1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"7x", std::nullopt}})
    EXPECT_EQ(whole_number(c.text), c.n) << c.text;
}

TEST(GithubRecords, ClosesLines) {
  EXPECT_TRUE(closes_issue("Closes #12", 12));
  // The search goes on after a failed match: for 12, the first "Closes #12" is followed by a 3 and
  // is passed over, while the second is followed by a full stop and counts.
  EXPECT_TRUE(closes_issue("Closes #123 and Closes #12.", 12));
  EXPECT_FALSE(closes_issue("Closes #123", 12));
  EXPECT_FALSE(closes_issue("Closes #12", 1));
  EXPECT_FALSE(closes_issue("closes #12", 12));

  struct Case { std::string body; std::optional<uint64_t> n; };
  // The number ends at the first character that is no digit, so "12a" gives 12. A "Closes #"
  // without digits, or with a number beyond 64 bits, is skipped and the search moves on to the
  // next one.
  for (const Case& c : std::vector<Case>{{"Closes #12a", 12},
                                         {"Closes #x Closes #7", 7},
                                         {"Fixes it. Closes #9.", 9},
                                         {"Closes #99999999999999999999 Closes #4", 4},
                                         {"closes #3", std::nullopt},
                                         {"Closes #", std::nullopt}})
    EXPECT_EQ(closes_issue_number(c.body), c.n) << c.body;
}

TEST(GithubRecords, OfferedRecordedAndAskedLines) {
  struct Case {
    std::string body;
    std::optional<std::string> offered, by, recorded;
  };
  // After the body come the expected commit, login and recorded commit. The commit and the login
  // are read independently: "--upload-pack=x by octo" has no commit but still names octo. A colon
  // after "at" makes it another line altogether.
  const std::vector<Case> cases = {
      {"Closes #1\n\n   Offered at " + kC1 + " by octo\nRecorded at " + kC2, kC1, "octo", kC2},
      {"Offered at: " + kC1, std::nullopt, std::nullopt, std::nullopt},
      {"Offered at " + kC1 + " by", kC1, std::nullopt, std::nullopt},
      {"Offered at " + kC1 + " from octo", kC1, std::nullopt, std::nullopt},
      // Only hex commit ids count: anything else never reaches git as a commit.
      {"Offered at --upload-pack=x by octo\nRecorded at HEAD~1", std::nullopt, "octo",
       std::nullopt},
      // The first such line decides.
      {"Offered at\nOffered at " + kC2, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offered_at(c.body), c.offered) << c.body;
    EXPECT_EQ(offered_by(c.body), c.by) << c.body;
    EXPECT_EQ(recorded_at(c.body), c.recorded) << c.body;
  }
  EXPECT_FALSE(has_offered_line("Offered by me"));
  // A line with nothing after the prefix still counts as an offered line, although offered_at
  // gives none for it. The two answers must not be used in place of each other.
  EXPECT_TRUE(has_offered_line("  Offered at  "));

  EXPECT_EQ(asked_of_line("x\n  Asked of: app-reviewer-k2m4 (reviewer) \n"),
            (Actor{"app-reviewer-k2m4", "reviewer"}));
  EXPECT_EQ(asked_of_line("Asked of: octo"), (Actor{"octo", std::nullopt}));
  // The first such line decides even when it names nobody, so octo on the second line is not
  // reached.
  EXPECT_EQ(asked_of_line("Asked of: \nAsked of: octo"), std::nullopt);
  EXPECT_EQ(asked_of_line("Asked of:octo"), std::nullopt);
}

TEST(GithubRecords, ActorTextsAndByParagraphs) {
  EXPECT_EQ(read_actor_text(" mac-developer-ab2cd3ef (developer) "),
            (Actor{"mac-developer-ab2cd3ef", "developer"}));
  // Without a closing bracket there is no role and the whole text is the id. With several bracket
  // pairs, as in the next case, only the last one is the role.
  EXPECT_EQ(read_actor_text("someone (x"), (Actor{"someone (x", std::nullopt}));
  EXPECT_EQ(read_actor_text("a (b) (c)"), (Actor{"a (b)", "c"}));
  EXPECT_EQ(read_actor_text(""), (Actor{"", std::nullopt}));

  ByParagraph split = split_by_paragraph("one\n\ntwo\n\nBy: octo");
  // The empty line before the "By: " paragraph goes with it, while the one between "one" and "two"
  // stays.
  EXPECT_EQ(split.rest, "one\n\ntwo");
  EXPECT_EQ(split.by, (Actor{"octo", std::nullopt}));
  // Only the last paragraph is looked at.
  split = split_by_paragraph("one\n\nBy: octo\n\nmore");
  EXPECT_EQ(split.rest, "one\n\nBy: octo\n\nmore");
  EXPECT_EQ(split.by, std::nullopt);

  // This is the layout split_by_paragraph cuts apart again, so a change to one needs the same
  // change to the other.
  EXPECT_EQ(append_by_paragraph("text", Actor{"app-developer-q7x9", "developer"}),
            "text\n\nBy: app-developer-q7x9 (developer)");
}

TEST(GithubRecords, PullRequestBodies) {
  EXPECT_EQ(compose_pr_body(12, kC1, "octo", std::nullopt, Actor{"app-reviewer-k2m4", "reviewer"}),
            "Closes #12\n\nOffered at " + kC1 + " by octo\nAsked of: app-reviewer-k2m4 (reviewer)");
  // An empty login leaves out " by" as well. Such an offer names nobody, and the verdict cases
  // below show that it then gets no verdict.
  EXPECT_EQ(compose_pr_body(12, kC1, "", kC2, std::nullopt),
            "Closes #12\n\nOffered at " + kC1 + "\nRecorded at " + kC2);

  // "Closes #12" is dropped only when it is the whole line, so "Closes #12 and #13" stays. The
  // other tool lines go by their prefix, whatever follows: "x", "y" and "z" would not have to read
  // as commits or members. The indent before "Intro" is kept.
  EXPECT_EQ(other_body_lines("  Intro\n\nCloses #12\nCloses #12 and #13\n Offered at x\n"
                             "Recorded at y\nAsked of: z\n\nmore  \n\n",
                             12),
            "  Intro\n\nCloses #12 and #13\n\nmore");
  EXPECT_EQ(other_body_lines("Closes #12\n\nOffered at " + kC1, 12), "");

  struct Case { std::string answer; std::optional<std::string> id; };
  // Trailing empty lines, blanks and a slash are passed over before the number is read, and a last
  // part such as "new" gives none.
  for (const Case& c : std::vector<Case>{
           {"https://github.com/o/r/pull/42\n", "42"},
           {"Creating…\n\nhttps://github.com/o/r/issues/42/ \n", "42"},
           {"42", "42"},
           {"https://github.com/o/r/issues/new", std::nullopt},
           {"", std::nullopt}})
    EXPECT_EQ(number_from_answer(c.answer), c.id) << c.answer;
}

TEST(GithubRecords, ReviewsBecomeAVerdict) {
  // "dev" is both the author of pr_line's pull request and the one who offers, so approvals by
  // "rev" are from someone else and can count.
  const std::string offered = "Closes #12\n\nOffered at " + kC1 + " by dev";
  struct Case {
    std::string name;
    std::string line;
    PrVerdict verdict;
    std::string deciding_author;
    std::string deciding_at;
  };
  // The last two values are empty wherever no review decides. With an empty decision from gh the
  // reviews alone settle it: each reviewer's newest review stands, and one standing request for
  // changes outweighs approvals. So "b" asking at t1 decides over "a" approving at t3.
  const std::vector<Case> cases = {
      {"no reviews", pr_line(offered, "", ""), PrVerdict::None, "", ""},
      {"approval on the offered commit",
       pr_line(offered, "APPROVED", review("rev", "APPROVED", kC1, "t1")), PrVerdict::Approved,
       "rev", "t1"},
      {"approval on an older commit only",
       pr_line(offered, "APPROVED", review("rev", "APPROVED", kC0, "t1")), PrVerdict::None, "", ""},
      {"two approvals by one reviewer: the one on the offered commit",
       pr_line(offered, "APPROVED",
               reviews({review("rev", "APPROVED", kC1, "t1"), review("rev", "APPROVED", kC0, "t2")})),
       PrVerdict::Approved, "rev", "t1"},
      {"the author's own approval never counts",
       pr_line("Closes #12", "APPROVED", review("dev", "APPROVED", kC1, "t1")), PrVerdict::None, "",
       ""},
      {"the offerer's own approval never counts",
       pr_line("Closes #12\n\nOffered at " + kC1 + " by octo", "APPROVED",
               review("octo", "APPROVED", kC1, "t1")),
       PrVerdict::None, "", ""},
      {"an offer that names nobody has no verdict",
       pr_line("Closes #12\n\nOffered at " + kC1, "APPROVED", review("rev", "APPROVED", kC1, "t1")),
       PrVerdict::None, "", ""},
      {"review required with one counting approval",
       pr_line(offered, "REVIEW_REQUIRED", review("rev", "APPROVED", kC1, "t1")),
       PrVerdict::ReviewRequired, "", ""},
      {"changes asked on an older commit decide over approvals on the offered one",
       pr_line(offered, "CHANGES_REQUESTED",
               reviews({review("old", "CHANGES_REQUESTED", kC0, "t1"),
                        review("rev", "APPROVED", kC1, "t2")})),
       PrVerdict::ChangesAsked, "old", "t1"},
      {"changes requested with no counting review",
       pr_line(offered, "changes_requested", review("old", "CHANGES_REQUESTED", kC0, "t1")),
       PrVerdict::None, "", ""},
      {"a reviewer's later approval replaces the earlier request",
       pr_line(offered, "APPROVED",
               reviews({review("rev", "CHANGES_REQUESTED", kC1, "t1"),
                        review("rev", "APPROVED", kC1, "t2")})),
       PrVerdict::Approved, "rev", "t2"},
      {"an older review later in the answer replaces nothing",
       pr_line(offered, "",
               reviews({review("rev", "CHANGES_REQUESTED", kC1, "t2"),
                        review("rev", "APPROVED", kC1, "t1")})),
       PrVerdict::ChangesAsked, "rev", "t2"},
      {"one reviewer asks for changes, another approves",
       pr_line(offered, "",
               reviews({review("a", "APPROVED", kC1, "t3"), review("b", "CHANGES_REQUESTED", kC1, "t1")})),
       PrVerdict::ChangesAsked, "b", "t1"},
      {"the newest approval decides, equal times the later one",
       pr_line(offered, "",
               reviews({review("a", "APPROVED", kC1, "t2"), review("b", "APPROVED", kC1, "t2"),
                        review("c", "APPROVED", kC1, "t1")})),
       PrVerdict::Approved, "b", "t2"},
      {"comments and nameless reviews do not count",
       pr_line(offered, "",
               reviews({review("a", "COMMENTED", kC1, "t2"), review("", "APPROVED", kC1, "t2")})),
       PrVerdict::None, "", ""},
      {"no author: no verdict", pr_line(offered, "", review("rev", "APPROVED", kC1, "t1"), ""),
       PrVerdict::None, "", ""},
  };
  for (const Case& c : cases) {
    auto prs = parse_pr_records(c.line);
    // An ASSERT, because the lines below read prs[0]; a wrong count ends the whole test at that
    // case.
    ASSERT_EQ(prs.size(), 1u) << c.name;
    EXPECT_EQ(prs[0].verdict, c.verdict) << c.name;
    // The flag must say the same as the verdict in each case, also where gh answered APPROVED but
    // no approval counts.
    EXPECT_EQ(prs[0].approved, c.verdict == PrVerdict::Approved) << c.name;
    EXPECT_EQ(prs[0].deciding.author, c.deciding_author) << c.name;
    EXPECT_EQ(prs[0].deciding.submitted_at, c.deciding_at) << c.name;
  }
}

TEST(GithubRecords, PullRequestStatesAndClosingOrder) {
  auto prs = parse_pr_records(
      record({"9", "b", kC1, "t", "Closes #12", "MERGED", "", "x,y", "a", "False", "main", ""}) +
      record({"3", "b", kC1, "t", "Closes #12", "open", "", "", "a", "TRUE", "dev", ""}) +
      record({"4", "b", kC1, "t", "Closes #123", "CLOSED", "", "", "a", "false", "main", ""}));
  ASSERT_EQ(prs.size(), 3u);
  // States and the draft flag are read in either case: "MERGED" and "open", "False" and "TRUE". A
  // merged pull request is not open.
  EXPECT_TRUE(prs[0].merged);
  EXPECT_FALSE(prs[0].open);
  EXPECT_FALSE(prs[0].draft);
  EXPECT_TRUE(prs[1].open);
  EXPECT_TRUE(prs[1].draft);
  EXPECT_EQ(prs[1].base_branch, "dev");
  auto closing = prs_closing(12, prs);
  // The input order is 9, 3, 4. Number 4 closes 123 and is left out, the other two come back
  // smallest first, and 9 is listed although it is merged.
  ASSERT_EQ(closing.size(), 2u);
  EXPECT_EQ(closing[0].number, 3u);
  EXPECT_EQ(closing[1].number, 9u);
  // An empty field still splits into one review with nothing in it, so what reads the list must
  // pass over reviews without an author.
  EXPECT_EQ(split_reviews("").size(), 1u);
}

}  // namespace
}  // namespace qmr::github
