// Unicode helpers shared by the readers of other applications' databases:
// strict and repairing UTF-8 decoding, the control-character and white-space
// classes that every cleaning rule uses, trimming, word splitting and the
// per-character lower-case mapping of the searches; and the one cleaning
// rule every reader applies to a text it hands over.
//
// Lengths here count Unicode scalar values. Decoding is strict where a value
// must be text (an invalid sequence makes it unreadable) and repairing where
// one bad row must not stop a reader (each invalid sequence becomes U+FFFD).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace ostrel::local_messages {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char32_t kObjectReplacementCharacter = 0xFFFC;

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Nothing when `text` is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
bool valid_utf8(std::string_view text);
// Each maximal invalid sequence becomes U+FFFD.
std::string repair_utf8(std::string_view text);

using ostrel::append_utf8;
std::string encode_utf8(std::u32string_view text);

// Scalar values of valid UTF-8 text (bytes of invalid text are counted one each).
std::size_t char_count(std::string_view text);
// Whether valid UTF-8 text holds a control character.
bool has_control(std::string_view text);

std::u32string trim(std::u32string_view text);
std::string trim(std::string_view text);  // valid UTF-8 in and out

// The pieces between runs of white space, without empty pieces.
std::vector<std::u32string> words(std::u32string_view text);
// The words joined with one space.
std::u32string single_spaced(std::u32string_view text);

// Each character on its own through the full lower-case mapping (one
// character may become several; no context rules).
std::u32string lower(std::u32string_view text);
using ::ostrel::ascii_lower;  // ASCII letters lower-cased, every other byte unchanged
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether cleaning drops U+FFFD: the Messages readers drop it, the WhatsApp
// readers and the archive reads keep it.
enum class ReplacementCharacter { Keep, Drop };

// Drops U+FFFC and every control character but tab and line feed (and U+FFFD
// when asked), keeps at most `max` of the remaining characters, trims white
// space; nothing when nothing is left. An invalid UTF-8 sequence is taken as
// U+FFFD.
std::optional<std::string> cleaned_text(std::string_view text, std::size_t max, ReplacementCharacter replacement);
// The words of `text` joined with one space, then cleaned as above.
std::optional<std::string> cleaned_line(std::string_view text, std::size_t max, ReplacementCharacter replacement);

}  // namespace ostrel::local_messages
