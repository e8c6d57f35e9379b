// Instants as the usage records write them: RFC 3339 texts read with any
// offset and written in UTC ("+00:00", a fraction of a second only when it
// is not zero, in 3, 6 or 9 digits), and the machine's local calendar,
// taken from `TZ` when it names a zone and from the system's zone otherwise,
// as it stands at each call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace ostrel::ostrel_ai_usage {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

Instant now_utc();

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; "t", "z" and a space
// for "T" are accepted too. Anything else, or a date out of range, is none.
std::optional<Instant> parse_rfc3339(std::string_view text);
std::string format_rfc3339(Instant at);

// Seconds or milliseconds since the Unix epoch as an instant; none when the
// count lies outside the instants this type holds.
std::optional<Instant> from_unix_seconds(std::int64_t seconds);
std::optional<Instant> from_unix_millis(std::int64_t millis);

// The local calendar day of an instant, "%Y-%m-%d".
std::string local_day(Instant at);
// The local calendar date of an instant.
date::year_month_day local_date(Instant at);
// The instant at which the local clock shows `day` at hour:minute:00: the
// earlier one when that time occurs twice, none when it does not occur or
// the hour or minute is out of range.
std::optional<Instant> local_instant(date::year_month_day day, unsigned hour, unsigned minute);
// "%Y-%m-%d" of a UTC calendar date.
std::string utc_day(Instant at);
std::string day_text(date::year_month_day day);

}  // namespace ostrel::ostrel_ai_usage
