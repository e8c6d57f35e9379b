// Dates as LinkedIn writes them in its exports: connection days in many
// languages and forms ("15 Jan 2024", "Jan 15, 2024", "15. Januar 2024",
// "2024-01-15", "1/15/24", "15.01.2024"), and message times as UTC
// date-times or RFC 3339 times with an offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::linkedin {

inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2200;

// The month of a (possibly abbreviated) month name in six languages.
std::optional<int> month(std::string_view word);
// The calendar day as "YYYY-MM-DD", for years 1900 to 2200 only.
std::optional<std::string> parse_day(std::string_view text);
// Whole seconds since 1970 (UTC) of a message's time.
std::optional<std::int64_t> parse_message_time(std::string_view text);

}  // namespace ostrel::linkedin
