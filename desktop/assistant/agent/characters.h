// Counting, cutting and classing the characters of UTF-8 texts that come
// from the owner or the account service. A character is a Unicode scalar
// value; bytes that are not valid UTF-8 count one character per invalid run,
// as the local model client counts them, so nothing here ever fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::ostrel_agent {

std::size_t character_count(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// A C0 control or DEL, or a C1 control (U+0080 to U+009F).
bool holds_control(std::string_view text);

// Unicode white space (the White_Space property).
bool white_space(char32_t c);

// The code point that starts at byte `at`, or U+FFFD for an invalid run;
// `length` receives the bytes it spans.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length);

}  // namespace ostrel::ostrel_agent
