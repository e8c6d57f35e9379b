// The few Unicode rules the worker's checks need on UTF-8 text: white space
// as Unicode defines it (the White_Space property), counting characters
// (Unicode scalar values) rather than bytes, and Unicode lower case. Input
// is expected to be valid UTF-8, as every decoded request and stored text
// is; a stray byte counts as one character and is left as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::worker::unicode {

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// True when the text holds nothing but Unicode white space (or nothing).
bool blank(std::string_view text);

// The number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// The first `count` characters; the whole text when it is shorter.
std::string_view first_chars(std::string_view text, std::size_t count);

// Full Unicode lower case, as the root locale gives it.
std::string lower(std::string_view text);

// True when the text holds a control character: a code point below U+0020
// or from U+007F to U+009F.
bool has_control_char(std::string_view text);

}  // namespace ostrel::worker::unicode
