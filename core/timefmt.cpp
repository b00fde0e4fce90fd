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

}  // namespace qmr
