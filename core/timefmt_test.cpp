/*
 * Checks the time functions against fixed moments, so no test depends on the current clock. The
 * writers get points built by at(), and the parser for UTC text runs through a table that pairs
 * each input with its normal form or a refusal.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

using namespace std::chrono;

// The cast is needed because the system clock's own duration may be coarser than nanoseconds.
TimePoint at(int64_t secs, int64_t nanos = 0) {
  return TimePoint(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(TimeFmt, UtcTimeText) {
  EXPECT_EQ(utc_time_text(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_time_text(at(1700000000, 999999999)), "2023-11-14T22:13:20Z");
  EXPECT_EQ(utc_time_text(at(951782400)), "2000-02-29T00:00:00Z");
  // A fraction before the epoch belongs to the second before.
  EXPECT_EQ(utc_time_text(at(-1, 500000000)), "1969-12-31T23:59:59Z");
}

TEST(TimeFmt, ClaimStaleBefore) {
  EXPECT_EQ(claim_stale_before(at(1700000000), 2), "2023-11-12T22:13:20Z");
  EXPECT_EQ(claim_stale_before(at(1700000000), 0), "2023-11-14T22:13:20Z");
  EXPECT_EQ(claim_stale_before(at(1700000000), std::nullopt), "");
  // Beyond year 0 or beyond any range: no cut-off.
  EXPECT_EQ(claim_stale_before(at(1700000000), 800000), "");
  // The two cases stop at different checks: this one exceeds the limit on days, while 800000 days
  // can be subtracted but lands before year 0 and is refused by the formatter.
  EXPECT_EQ(claim_stale_before(at(1700000000), UINT64_MAX), "");
}

TEST(TimeFmt, ParseUtcTime) {
  // Refused inputs differ from an accepted form in one detail each, such as a lower-case z or a
  // missing zone.
  struct Case {
    const char* in;
    const char* normal;  // nullptr: refused
  } cases[] = {
      {"2026-09-22T08:00:00Z", "2026-09-22T08:00:00Z"},
      {"2026-09-22T08:00:00.123+00:00", "2026-09-22T08:00:00Z"},
      {"2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59Z"},
      {"", nullptr},
      {"2026-09-22T08:00:00z", nullptr},
      {"2026-09-22T08:00:00+01:00", nullptr},
      {"2026-09-22T08:00:00", nullptr},
      {"2026-09-22T08:00:00.Z", nullptr},
      {"2026-09-22T08:00:00.1a2Z", nullptr},
      {"2026-09-22 08:00:00Z", nullptr},
      {"2026-9-22T08:00:00Z", nullptr},
      {"2025-02-29T08:00:00Z", nullptr},
      {"2026-13-01T08:00:00Z", nullptr},
      {"2026-09-22T24:00:00Z", nullptr},
      {"2026-09-22T08:60:00Z", nullptr},
      {"2026-09-22T08:00:60Z", nullptr},
      {"+026-09-22T08:00:00Z", nullptr},
  };
  for (const Case& c : cases) {
    auto got = parse_utc_time(c.in);
    if (c.normal) {
      EXPECT_EQ(got, std::optional<std::string>(c.normal)) << c.in;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.in;
    }
  }
}

}  // namespace
}  // namespace qmr
