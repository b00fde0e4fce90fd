/*
 * Pins down the parts of the status board that need no gh: reading a search answer, wording an age
 * and laying out a text section. The answers are built by hand with the same separator characters
 * the jq program emits, so a change to that format has to be made here as well.
 */
#include "core/status/engine.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

// The reader only compares this text with "."; any other value switches off the check that count
// and records agree.
constexpr std::string_view kFiltered = "select(.x)";

// A record as gh's jq program packs it.
std::string record(std::vector<std::string> columns) {
  std::string out = "\x1e";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back('\x1f');
    out += columns[i];
  }
  // jq ends each output with a newline, so the reader has to cope with one after every record.
  return out + "\n";
}

TEST(StatusSearch, AnswersThatCannotBeRead) {
  struct Case {
    std::string output;
    std::string_view select;
    std::string error;
  };
  // The count mark and its digits are separate literals because a \x escape takes in all hex
  // digits that follow, and "\x1d3" would be read as one character. The last case has a record but
  // no count at all.
  const Case cases[] = {
      {"", ".", "unexpected gh output: nothing at all"},
      {"\n\n", ".", "unexpected gh output: nothing at all"},
      {"<html>\r\n<body>502</body>\n", ".", "unexpected gh output: <html>"},
      {"\x1d" "3\n" + record({"a", "1", "t", "u", "d", ""}) + record({"a", "2", "t", "u", "d", ""}),
       ".", "unexpected gh output: 3 result(s) announced, 2 record(s) sent"},
      {record({"a", "1", "t", "u", "d", ""}), ".",
       "unexpected gh output: no result(s) announced, 1 record(s) sent"},
  };
  for (const auto& c : cases) {
    auto page = read_search_answer(c.output, c.select);
    ASSERT_TRUE(std::holds_alternative<std::string>(page)) << c.output;
    EXPECT_EQ(std::get<std::string>(page), c.error);
  }
  // A filtered search sends fewer records than it found.
  auto filtered = read_search_answer("\x1d" "3\n" + record({"a", "1", "t", "u", "d", ""}), kFiltered);
  ASSERT_TRUE(std::holds_alternative<SearchPage>(filtered));
  EXPECT_EQ(std::get<SearchPage>(filtered).items.size(), 1u);
}

TEST(StatusSearch, RecordsBecomeItemsAndAFullPageIsTruncated) {
  // The announced 100 makes the page full although two records arrive. The second record has three
  // columns, so its other three must come out empty.
  auto page = read_search_answer("\x1d" "100\n" + record({"web", "7", "Fix it", "https://x/7", "2026-01-01T00:00:00Z", "pr"}) +
                                     record({"api", "", "Short"}) + "\n\n",
                                 kFiltered);
  ASSERT_TRUE(std::holds_alternative<SearchPage>(page));
  const auto& got = std::get<SearchPage>(page);
  EXPECT_TRUE(got.full);
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0], (BoardItem{"web", "7", "Fix it", "https://x/7", "2026-01-01T00:00:00Z", "pr"}));
  EXPECT_EQ(got.items[1], (BoardItem{"api", "", "Short", "", "", ""}));

  // 18446744073709551615 is the largest value 64 bits hold and still counts as full; the run of
  // nines does not fit and must not.
  for (const auto& [count, full] : std::vector<std::pair<std::string, bool>>{
           {"99", false}, {"100", true}, {"18446744073709551615", true}, {"99999999999999999999999", false}}) {
    auto p = read_search_answer("\x1d" + count + "\n", kFiltered);
    ASSERT_TRUE(std::holds_alternative<SearchPage>(p));
    EXPECT_EQ(std::get<SearchPage>(p).full, full) << count;
  }
}

TEST(StatusBoardText, AgeIsWholeMinutesHoursOrDays) {
  // Noon UTC on 10 March 2026, which the ages below are counted back from.
  const TimePoint now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(12);
  struct Case {
    std::string time;
    std::string age;
  };
  // The boundaries matter most here. With .999 the age is 86399.001 seconds, just short of a day,
  // so it stays 23h; the two offset times both equal noon UTC.
  const Case cases[] = {
      {"2026-03-10T11:01:00Z", "59m"},
      {"2026-03-10T11:00:00Z", "1h"},
      {"2026-03-09T12:01:00Z", "23h"},
      {"2026-03-09T12:00:00Z", "1d"},
      {"2026-03-09T12:00:00.999Z", "23h"},
      {"2026-03-10T14:00:00+02:00", "0m"},
      {"2026-03-10T07:00:00-05:00", "0m"},
      {"2026-03-10T12:30:00Z", "-30m"},
      {"2026-03-01T12:00:00Z", "9d"},
      {"yesterday", "?"},
      {"2026-03-10", "?"},
      {"2026-02-30T12:00:00Z", "?"},
      {"", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(age_text(c.time, now), c.age) << c.time;
}

// All four calls append to one board, so the final comparison also checks that sections follow
// each other without extra lines.
TEST(StatusBoardText, SectionLines) {
  std::string board;
  bool incomplete = false;
  EXPECT_FALSE(section_text(board, "waiting on you", SectionItems{}, incomplete));
  EXPECT_FALSE(section_text(board, "ready", SectionItems{{}, true}, incomplete));
  EXPECT_FALSE(incomplete);
  EXPECT_TRUE(section_text(board, "approved",
                           SectionItems{{{"web", "7", "Fix it", "", "", ""}}, true}, incomplete));
  // Only an error raises the flag; the empty and truncated sections before it left it false.
  EXPECT_FALSE(section_text(board, "review", std::string("gh is not installed"), incomplete));
  EXPECT_TRUE(incomplete);
  EXPECT_EQ(board,
            "waiting on you:\n  (none)\n"
            "ready:\n  (none among the first 100 \u2014 there may be more)\n"
            "approved:\n  web#7  Fix it\n  (showing the first 100 \u2014 there may be more)\n"
            "review:\n  could not ask: gh is not installed\n");
}

}  // namespace
}  // namespace qmr
