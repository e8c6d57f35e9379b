// Small text helpers of the overnight pipeline: Unicode white-space
// trimming, cutting by characters or bytes on a character boundary, lower
// case, and reading members of JSON objects by type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::overnight::text {

std::string_view trim(std::string_view text);
// The first `count` characters.
std::string first_chars(std::string_view text, std::size_t count);
// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string first_bytes(std::string_view text, std::size_t bytes);
std::string lower(std::string_view text);
// True when a character is below U+0020 or in U+007F..U+009F.
bool has_control(std::string_view text);

// The member `key` of `object` when `object` is an object and the member a text.
std::optional<std::string> member_text(const json::Json& object, std::string_view key);
const json::Json* member(const json::Json& object, std::string_view key);

}  // namespace ostrel::overnight::text
