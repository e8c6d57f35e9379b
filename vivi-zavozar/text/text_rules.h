// Small rules over text that every worker feature shares: UTF-8 code points,
// Unicode white space and upper case, counting and cutting characters, the
// day shape YYYY-MM-DD, ASCII digit strings, the escaped LIKE pattern of a
// substring search, and lower-casing.
//
// Every function works on raw bytes; text that is not valid UTF-8 (malformed,
// overlong or surrogate sequences) fails the rules that need code points
// instead of being guessed at. Requests and stored records reach these rules
// as decoded JSON, which is always valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace ostrel::worker::text {

// Decodes the code point at byte `i` of `text` and moves `i` past it;
// nothing for a malformed, overlong or surrogate sequence. `i` must be
// below `text.size()`.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// The code points of `text`, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text);

// The number of code points (Unicode scalar values) of `text`, or nothing
// when it is not valid UTF-8.
std::optional<std::size_t> char_count(std::string_view text);

// The Unicode White_Space set.
bool unicode_space(char32_t c);

// The Unicode Uppercase property (upper-case letters and the other
// upper-case characters, such as circled capitals).
bool unicode_uppercase(char32_t c);

// `text` without Unicode white space at either end; nothing when it is not
// valid UTF-8.
std::optional<std::string_view> trim_unicode_space(std::string_view text);

// True when `text` is valid UTF-8 holding nothing but Unicode white space
// (or nothing at all).
bool blank(std::string_view text);

// The first `count` code points of valid UTF-8 `text` (all of it when it
// is shorter); nothing when it is not valid UTF-8.
std::optional<std::string> first_chars(std::string_view text, std::size_t count);

// Exactly ten bytes: four ASCII digits, "-", two digits, "-", two digits.
// Month and day are not checked as a date.
bool day_shape(std::string_view text);

// True when `text` is not empty and every byte is an ASCII digit.
bool ascii_digits(std::string_view text);

// `min` to `max` bytes, every byte an ASCII digit.
bool ascii_digits(std::string_view text, std::size_t min, std::size_t max);

using ::ostrel::ascii_lower;  // ASCII letters lower-cased, every other byte unchanged

// The Unicode lower-case mapping of valid UTF-8 `text` (full mapping, with
// the final-sigma rule); nothing when it is not valid UTF-8.
std::optional<std::string> unicode_lower(std::string_view text);

// The pattern of a substring search for SQLite LIKE with escape "\": every
// "\", then every "%", then every "_" escaped, and "%" on both sides.
std::string like_pattern(std::string_view query);

// No character below U+0020 and none from U+007F to U+009F; false for text
// that is not valid UTF-8.
bool free_of_controls(std::string_view text);

}  // namespace ostrel::worker::text
