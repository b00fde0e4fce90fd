/*
 * Turns clock times into fixed-width UTC text and reads such text back. Both writers floor the
 * point to whole seconds and pass the count to one shared formatter, which gives the empty text
 * outside the years 0000 to 9999. The two parsers do not build on each other: one accepts UTC
 * alone and returns normalized text, the other applies the written offset and returns a duration
 * since the epoch. Nothing here keeps state, and refused input shows as an empty optional.
 */
#include "core/timefmt.h"

#include <cstdio>
#include <limits>

namespace qmr {
namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z as seconds since the epoch.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;

std::string seconds_text(int64_t secs) {
  using namespace std::chrono;
  // With the range checked first, the year has four digits and no sign, so the text is 20
  // characters long and fits buf.
  if (secs < kFirstSecond || secs > kLastSecond) return "";
  sys_seconds at{seconds(secs)};
  // Flooring keeps the time of day non-negative before 1970: second -1 is day -1 plus 86399
  // seconds, hence 23:59:59.
  sys_days day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{at - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

std::string utc_time_text(TimePoint point) {
  return seconds_text(std::chrono::floor<std::chrono::seconds>(point).time_since_epoch().count());
}

std::string claim_stale_before(TimePoint now, std::optional<uint64_t> days) {
  if (!days) return "";
  int64_t secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  // A timeout so long that the subtraction leaves the range gives no cut-off.
  if (*days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 86400) return "";
  // The limit above was divided by 86400 beforehand, so this product cannot overflow.
  int64_t span = static_cast<int64_t>(*days) * 86400;
  // Comparing against min + span avoids doing the subtraction that might overflow; span is never
  // negative.
  if (secs < std::numeric_limits<int64_t>::min() + span) return "";
  return seconds_text(secs - span);
}

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only and few enough for an int; the caller runs digits() on its two- and
// four-character parts first.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<std::string> parse_utc_time(std::string_view text) {
  std::string_view rest = text;
  if (rest.ends_with("Z")) {
    rest.remove_suffix(1);
  } else if (rest.ends_with("+00:00")) {
    rest.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  if (std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    // An empty fraction, as in "08:00:00.Z", fails here because digits() refuses empty text.
    if (!digits(rest.substr(dot + 1))) return std::nullopt;
    rest = rest.substr(0, dot);
  }
  // YYYY-MM-DDTHH:MM:SS
  if (rest.size() != 19 || rest[4] != '-' || rest[7] != '-' || rest[10] != 'T' ||
      rest[13] != ':' || rest[16] != ':')
    return std::nullopt;
  std::string_view y = rest.substr(0, 4), mo = rest.substr(5, 2), d = rest.substr(8, 2),
                   h = rest.substr(11, 2), mi = rest.substr(14, 2), s = rest.substr(17, 2);
  // The length check alone would let a sign through: "+026" has four characters and is refused
  // here.
  for (std::string_view part : {y, mo, d, h, mi, s}) {
    if (!digits(part)) return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{year(number(y)), month(static_cast<unsigned>(number(mo))),
                      day(static_cast<unsigned>(number(d)))};
  if (!date.ok() || number(h) > 23 || number(mi) > 59 || number(s) > 59) return std::nullopt;
  std::string normal(rest);
  normal.push_back('Z');
  return normal;
}

std::optional<std::chrono::nanoseconds> parse_rfc3339(std::string_view t) {
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    if (at + len > t.size()) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    return n;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
       second = num(17, 2);
  // A second that could be read means at least 19 characters, so the separators below can be
  // indexed.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 is accepted and simply added, so 23:59:60 gives the same time as 00:00:00 of the
  // next day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  nanoseconds fraction{0};
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    // The weight of the first fraction digit in nanoseconds: ".25" adds 200000000 and 50000000.
    // After nine digits it is 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      fraction += nanoseconds((t[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  const std::string_view zone = t.substr(at);
  seconds offset{0};
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = num(at + 1, 2), om = num(at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Subtracting the offset leads to UTC: 23:30 at -02:00 has an offset of -7200 seconds and
  // becomes 01:30 on the next day.
  const seconds since = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                        seconds(*second) - offset;
  return duration_cast<nanoseconds>(since) + fraction;
}

}  // namespace qmr
