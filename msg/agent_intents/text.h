// The free-text rules of everything that crosses between agents: a safe
// text is one line of 1 to N characters (Unicode scalar values) with no
// surrounding white space, no control, format or invisible character from
// the banned table, and, unless allowed, nothing that looks like a URL.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "msg/proto/codec.h"

namespace ostrel::msg::agent_intents {

bool safe_text(std::string_view text, std::size_t max_chars, bool urls_allowed);

// True when the ASCII-lower-cased text contains "://", "www.", "http:",
// "https:", "mailto:", "tel:", "javascript:" or "data:" anywhere.
bool looks_like_url(std::string_view text);

// A flag, then when set a string of at most 4 × `max_chars` bytes that must
// be safe text (too long: TooLong(label); unsafe: Invalid(label)).
Decoded<std::optional<std::string>> get_opt_text(Reader& reader, std::size_t max_chars, std::string_view label,
                                                 bool urls_allowed);

}  // namespace ostrel::msg::agent_intents
