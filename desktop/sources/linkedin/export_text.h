// The small text rules every LinkedIn reader shares: whitespace folding,
// clipping by whole characters without control characters, captured fields
// read from JSON, Unicode lower-casing and the e-mail shape kept from an
// export.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::linkedin {

// The pieces between runs of Unicode white space, joined by single spaces.
std::string clean(std::string_view text);
// The first `limit` characters that are not control characters (line feed
// stays); never splits a character.
std::string clip(std::string_view text, std::size_t limit);
// The string member `name` cleaned and clipped; none when absent, not a
// string or empty.
std::optional<std::string> field(const json::Json& object, std::string_view name, std::size_t limit);
// Full Unicode lower-casing (ASCII texts take a fast road).
std::string lower(std::string_view text);
// Whitespace trimmed at both ends.
std::string_view trim(std::string_view text);
// The text cut to at most `bytes` bytes at a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t bytes);
// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view bytes);

}  // namespace ostrel::linkedin
