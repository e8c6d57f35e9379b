// Small value rules that the Instagram, LinkedIn, mirror and avatar stores
// share: digit ids, control characters, integers read out of opaque JSON
// objects and texts cut to a number of characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::worker::social {

// `min` to `max` bytes, every byte an ASCII digit.
bool ascii_digits(std::string_view text, std::size_t min, std::size_t max);

// An Instagram account number: 1 to 80 ASCII digits, compared as text.
bool instagram_account_id(std::string_view text);

// True when the text holds a character below U+0020 or from U+007F to U+009F.
bool has_control_character(std::string_view text);

// The value when it is a JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> json_int64(const json::Json& value);

// `member` of `object` when `object` is a JSON object holding it, else null.
const json::Json& member(const json::Json& object, std::string_view name);

// A text of at most `max_bytes` bytes without a zero byte.
bool bounded_text(const json::Json& value, std::size_t max_bytes);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace ostrel::worker::social
