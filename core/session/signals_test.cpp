/*
 * Checks how pane text becomes a limit or sign-in signal and how process CPU times become a
 * percentage. The text and process-table tests feed literal strings straight to the parsing
 * functions, so they need neither tmux nor ps. The sampling test works in an isolated directory,
 * where successive calls share one sample file: each call starts from what the earlier ones left,
 * so their order matters. Time is passed in as an argument, which lets that test cover more than a
 * minute without waiting.
 */
#include "core/session/signals.h"

#include <gtest/gtest.h>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

// An edit to the phrase table that changes its length fails here, so an intended edit must update
// the number too.
TEST(Signals, TheTableIsTheOneKeptInTheProgram) {
  EXPECT_EQ(kSignalTable.size(), 259u);
}

// A limit line whose reset time cannot be read (13pm, 24:00, 5:7pm, "in 5 hours") still counts as
// a limit, only without a time. A sign-in failure carries no time even when the line shows one.
// The last row has the words and a clock time but is ordinary talk, so it must give nothing.
TEST(Signals, LimitAndLoginLinesWithTheirResetTime) {
  const struct {
    const char* line;
    // None means the line must give no signal at all.
    std::optional<StateReason> kind;
    std::optional<std::string> reset;
  } cases[] = {
      {"You've hit your limit \u00B7 resets 5pm", StateReason::Limit, "17:00"},
      {"Limit reached \u2219 resets 5:30am", StateReason::Limit, "05:30"},
      {"5-hour limit reached \u2219 resets 5:30 am (Europe/Paris)", StateReason::Limit, "05:30"},
      {"usage limit reached, resets 12am", StateReason::Limit, "00:00"},
      {"usage limit reached, resets 12pm", StateReason::Limit, "12:00"},
      {"usage limit reached; resets at 17:45 (Europe/Paris)", StateReason::Limit, "17:45"},
      {"Your limit will reset at 9:15", StateReason::Limit, "09:15"},
      {"usage limit reached, resets 5 \u2026", StateReason::Limit, std::nullopt},
      {"usage limit reached, resets in 5 hours", StateReason::Limit, std::nullopt},
      {"usage limit reached, resets 13pm", StateReason::Limit, std::nullopt},
      {"usage limit reached, resets 24:00", StateReason::Limit, std::nullopt},
      {"usage limit reached, resets 5:7pm", StateReason::Limit, std::nullopt},
      {"usage limit reached, resets 99999999999pm", StateReason::Limit, std::nullopt},
      {"USAGE LIMIT REACHED", StateReason::Limit, std::nullopt},
      {"Please run /login", StateReason::Login, std::nullopt},
      {"API Error: Invalid API key \u00B7 resets 5pm", StateReason::Login, std::nullopt},
      {"OAuth token has expired", StateReason::Login, std::nullopt},
      {"I will reset the limit at 5pm", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto signal = read_signals(c.line);
    // Stops the test on a mismatch, because the lines below dereference both sides. Rows where
    // both are none are skipped next.
    ASSERT_EQ(signal.has_value(), c.kind.has_value()) << c.line;
    if (!signal) continue;
    EXPECT_EQ(signal->kind, *c.kind) << c.line;
    EXPECT_EQ(signal->reset, c.reset) << c.line;
  }
}

TEST(Signals, TheNewestSignalAboveTheHandledLineWins) {
  const std::string pane =
      "usage limit reached, resets 3pm\n"
      "  working on it  \n"
      "  You've hit your limit \u00B7 resets 5pm  \n"
      "> ";
  // Read from the bottom, the prompt gives nothing and the 5pm line comes next, so the older 3pm
  // line is never reported. The line comes back without its outer spaces.
  auto found = find_signal(pane, std::nullopt);
  ASSERT_TRUE(found.signal);
  EXPECT_EQ(found.signal->reset, "17:00");
  EXPECT_EQ(found.line, "You've hit your limit \u00B7 resets 5pm");
  EXPECT_EQ(found.handled_visible, HandledVisible::NotApplicable);

  // The walk stops at the line already dealt with, even with older signals above it.
  auto handled = find_signal(pane, std::string("You've hit your limit \u00B7 resets 5pm"));
  EXPECT_FALSE(handled.signal);
  EXPECT_FALSE(handled.line);
  EXPECT_EQ(handled.handled_visible, HandledVisible::Yes);

  // A handled line that has scrolled away stops nothing: the newest signal is found, and the
  // answer is No.
  auto gone = find_signal(pane, std::string("an older limit line"));
  ASSERT_TRUE(gone.signal);
  EXPECT_EQ(gone.handled_visible, HandledVisible::No);

  // Without a pane nobody can tell whether the handled line still shows, hence NotApplicable and
  // not No.
  auto none = find_signal(std::nullopt, std::string("x"));
  EXPECT_FALSE(none.signal);
  EXPECT_EQ(none.handled_visible, HandledVisible::NotApplicable);
}

TEST(Signals, PaneTextKeepsTheLast15NonBlankLines) {
  std::string capture;
  for (int i = 1; i <= 20; ++i) capture += " line " + std::to_string(i) + "\r\n   \n\n";
  std::string expected;
  for (int i = 6; i <= 20; ++i) expected += (i > 6 ? "\n" : "") + std::string(" line ") + std::to_string(i);
  EXPECT_EQ(last_pane_lines(capture), expected);
  EXPECT_EQ(last_pane_lines("  \n\t\n"), "");
}

TEST(Signals, CpuTimesAndTheProcessTree) {
  // 86400 + 7200 + 180 + 4 = 93784.
  EXPECT_EQ(parse_cpu_time("1-02:03:04"), 93784.0);
  EXPECT_EQ(parse_cpu_time("12:34.5"), 754.5);
  // Minutes may pass 59 when no hours stand before them; with hours they may not, as "1:60:00"
  // below shows.
  EXPECT_EQ(parse_cpu_time("75:00.00"), 4500.0);
  EXPECT_EQ(parse_cpu_time("00:00:01,25"), 1.25);
  for (const char* bad : {"1:60:00", "1:00:60", "12", "1:2:3:4", "a:00", "-1:00", "1:00."})
    EXPECT_FALSE(parse_cpu_time(bad)) << bad;

  auto table = parse_process_table(
      "    1     0 00:00:09\n"
      "  100     1 00:00:10\n"
      "  101   100 00:00:02\n"
      "  102   101 1:00\n"
      "  103     1 00:05:00\n"
      " +104   102 00:00:00.5\n"
      "  garbage line\n"
      "  105   104 1:60:00\n");
  // Eight lines give six rows: the garbage line and the one with the unreadable time are dropped
  // without spoiling the rest.
  ASSERT_EQ(table.size(), 6u);
  // 10 + 2 + 60 + 0.5: process 100, its child, grandchild and great-grandchild. Process 103 is a
  // child of 1 and stays out.
  EXPECT_EQ(tree_cpu_seconds(table, 100), 72.5);
  EXPECT_EQ(tree_cpu_seconds(table, 104), 0.5);
  EXPECT_FALSE(tree_cpu_seconds(table, 999));

  // A table read while processes come and go may hold a loop; it still ends.
  std::vector<ProcessRow> loop{{7, 8, 1}, {8, 7, 2}};
  // Each process names the other as its parent; both are counted once, 1 + 2.
  EXPECT_EQ(tree_cpu_seconds(loop, 7), 3.0);
}

TEST(Signals, CpuSamplesStartOverWhenTheyDoNotFit) {
  testing::Isolated iso;
  const std::string wt = iso.path("wt");
  const std::string file = wt + "/.agents/cpu-sample";
  EXPECT_FALSE(cpu_percent(wt, 1000, 4242, 12.5));  // no .agents: nothing written
  testing::make_dirs(wt + "/.agents");

  EXPECT_FALSE(cpu_percent(wt, 1000, 4242, 12.5));
  EXPECT_EQ(testing::read_file(file), "4242 1000 12.5\n");
  // Too young for a figure; the sample stays the first one.
  EXPECT_FALSE(cpu_percent(wt, 1020, 4242, 13));
  EXPECT_EQ(testing::read_file(file), "4242 1000 12.5\n");
  // 40 seconds after the first: 2 CPU seconds in 40 are 5 percent.
  EXPECT_EQ(cpu_percent(wt, 1040, 4242, 14.5), 5.0);
  EXPECT_EQ(testing::read_file(file), "4242 1000 12.5\n4242 1040 14.5\n");
  // At 1050 the sample of 1040 is only 10 seconds old: the one of 1000 serves.
  EXPECT_EQ(cpu_percent(wt, 1050, 4242, 17.5), 10.0);
  EXPECT_EQ(testing::read_file(file), "4242 1000 12.5\n4242 1040 14.5\n");
  // The sample of 1000 is now 80 seconds old, so the one of 1040 serves: 4 CPU seconds in 40 are
  // 10 percent. The older one leaves the file.
  EXPECT_EQ(cpu_percent(wt, 1080, 4242, 18.5), 10.0);
  EXPECT_EQ(testing::read_file(file), "4242 1040 14.5\n4242 1080 18.5\n");

  const struct {
    const char* content;
    uint32_t pid;
    double total;
  } restarts[] = {
      {"4242 1000 12.5\n", 4243, 20},  // another process in the pane
      {"4242 1000 12.5\n", 4242, 3},   // less CPU than before: children have ended
      {"4242 9999 12.5\n", 4242, 20},  // a sample from the future
      {"4242 1000\n", 4242, 20},
      {"4242 1000 12.5\n\n", 4242, 20},
      {"", 4242, 20},
  };
  // In each row the old content gives no figure and is replaced by a single fresh sample, from
  // which later calls can measure.
  for (const auto& r : restarts) {
    testing::write_file(file, r.content);
    EXPECT_FALSE(cpu_percent(wt, 2000, r.pid, r.total)) << r.content;
    EXPECT_EQ(testing::read_file(file),
              std::to_string(r.pid) + " 2000 " + (r.total == 3 ? "3" : "20") + "\n")
        << r.content;
  }
}

}  // namespace
}  // namespace qmr
