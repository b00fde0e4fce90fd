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
  if (secs < kFirstSecond || secs > kLastSecond) return "";
  sys_seconds at{seconds(secs)};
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
  int64_t span = static_cast<int64_t>(*days) * 86400;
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
    if (!digits(rest.substr(dot + 1))) return std::nullopt;
    rest = rest.substr(0, dot);
  }
  // YYYY-MM-DDTHH:MM:SS
  if (rest.size() != 19 || rest[4] != '-' || rest[7] != '-' || rest[10] != 'T' ||
      rest[13] != ':' || rest[16] != ':')
    return std::nullopt;
  std::string_view y = rest.substr(0, 4), mo = rest.substr(5, 2), d = rest.substr(8, 2),
                   h = rest.substr(11, 2), mi = rest.substr(14, 2), s = rest.substr(17, 2);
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

}  // namespace qmr
