// The value rules the overnight commands share: the six source names, the
// time range every overnight time must lie in, one-line texts, request
// tokens, JSON integers, days, and the test of one triaged item.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"

namespace ostrel::worker::overnight {

// 2000-01-01T00:00:00Z; the latest time is the store's kMaxUnixTime.
inline constexpr std::int64_t kEarliestTime = 946'684'800;

inline constexpr std::string_view kSourceNames[] = {"messages", "whatsapp", "gmail", "calendar", "photos", "instagram"};

bool source_name(std::string_view text);

// Whole seconds from kEarliestTime to kMaxUnixTime, both included.
bool valid_overnight_time(std::int64_t seconds);

// At most `max_chars` characters (Unicode scalar values), none of them in
// U+0000..U+001F or U+007F..U+009F; false for text that is not UTF-8.
bool one_line(std::string_view text, std::size_t max_chars);

// 1 to 40 bytes, each a lower-case ASCII letter, a digit or "_": the reason
// and note words of runs.
bool word_token(std::string_view text);

// A JSON number written without fraction or exponent that fits a signed
// 64-bit integer; nothing for any other value.
std::optional<std::int64_t> json_integer(const json::Json& value);

// A text member `key` of `object` that is one-line with at most `max_chars`
// characters; `object` must be an object.
bool one_line_member(const json::Json& object, std::string_view key, std::size_t max_chars);

// True when `text` is one of `names`.
template <std::size_t N>
bool listed(std::string_view text, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

// True when `value` is a text equal to one of `names`.
template <std::size_t N>
bool listed(const json::Json& value, const std::string_view (&names)[N]) {
  return value.is_string() && listed(std::string_view(value.get_ref<const std::string&>()), names);
}

// An integer column of the current row, or null when it is NULL.
inline json::Json nullable_integer(const sqlite::Statement& stmt, int column) {
  if (stmt.is_null(column)) return nullptr;
  return stmt.column_int64(column);
}

// One triaged item as a checkpoint saves it and a digest shows it.
bool valid_item(const json::Json& item);

}  // namespace ostrel::worker::overnight
