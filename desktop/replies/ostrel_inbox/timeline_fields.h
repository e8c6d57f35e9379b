// The timeline read: its request path, and the field rules every cleaned
// timeline field is made from. The timeline is outside data on its way to
// the interface, so each rule rebuilds one value and refuses by giving
// nothing; only `path` fails, with the text the owner sees.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_timeline {

inline constexpr char kInvalidDateText[] = "Invalid timeline date";
inline constexpr char kInvalidLengthText[] = "Invalid timeline length";
inline constexpr std::uint32_t kMaxDays = 14;
inline constexpr std::size_t kMaxLinkBytes = 1'000;

// "desktop/timeline", with "?end=…&days=…" for the parameters given; the
// end date is checked first.
std::expected<std::string, std::string> path(const std::optional<std::string>& end,
                                             std::optional<std::uint32_t> days);

// Whether `text` is exactly ten bytes of a real YYYY-MM-DD date.
bool is_date(std::string_view text);

// A string with its control characters removed (line feeds kept), trimmed
// of Unicode white space, cut to `max` characters; nothing when empty.
std::optional<std::string> text(const json::Json& value, std::size_t max);

// "HH:MM" from a whole "%H:%M:%S" or "%H:%M" time of day.
std::optional<std::string> clock(const json::Json& value);

// The trimmed text of an absolute https link with a host, up to 1,000
// bytes, free of control characters and backslashes.
std::optional<std::string> https(const json::Json& value);

// Three capital letters A to Z as given, else "USD".
std::string currency(const json::Json& value);

}  // namespace ostrel::ostrel_timeline
