// The plain text inside a Messages `attributedBody` value, an archived rich
// text whose string follows the class name "NSString", a `+` marker and a
// length; and the text cleaning that the archive readers apply to every text
// they hand over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::message_archive_read {

inline constexpr std::size_t kMaxArchiveTextChars = 8000;
inline constexpr std::size_t kMaxBodyStringBytes = 128000;

// Only the first "NSString" is tried; any fault gives nothing.
std::optional<std::string> decode_attributed_body(ByteView body);

// Drops U+FFFC and control characters but tab and line feed (U+FFFD stays),
// keeps at most 8,000 characters, trims; nothing when nothing is left.
std::optional<std::string> clean_text(std::string_view text);

}  // namespace ostrel::message_archive_read
