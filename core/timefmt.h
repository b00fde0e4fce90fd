#pragma once
// Times as the task board writes them: UTC, whole seconds, "YYYY-MM-DDTHH:MM:SSZ", so
// that comparing two such texts byte by byte compares the times.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmr {

using TimePoint = std::chrono::system_clock::time_point;

// The point in UTC with whole seconds (a fraction is cut off towards the past); the
// empty text when the year does not have four digits.
std::string utc_time_text(TimePoint point);

// The time text of `now` minus `days` × 86400 seconds: claims older than it are stale.
// Empty when there is no timeout or the result cannot be written.
std::string claim_stale_before(TimePoint now, std::optional<uint64_t> days);

// The normal form "YYYY-MM-DDTHH:MM:SSZ" of an ISO-8601 UTC date and time that ends in
// "Z" or "+00:00", with an optional fraction of a second (dropped); none for anything
// else, a moment that does not exist (a 30th of February, hour 24) included.
std::optional<std::string> parse_utc_time(std::string_view text);

// Time since the epoch of an RFC 3339 date and time with any offset
// ("2024-03-09T23:30:00-02:00", "…Z", an optional fraction); none for anything else.
std::optional<std::chrono::nanoseconds> parse_rfc3339(std::string_view text);

}  // namespace qmr
