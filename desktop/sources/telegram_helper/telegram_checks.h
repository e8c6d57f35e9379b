// The checks every Telegram helper line and message row passes before the
// desktop uses anything in it: identifiers, names, phones, times, MIME types,
// media descriptions, message views and message rows. Each check gives the
// first failure as a short snake_case code, never a guess at what was meant.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::telegram_helper {

using json::Json;

// A failure code, or the checked value.
template <typename T>
using Checked = std::expected<T, std::string>;

inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::size_t kMaxTextBytes = 65'536;
inline constexpr char kPeerPrefix[] = "telegram:user:";

// The code points of valid UTF-8 in order; calls `each` until it says stop.
template <typename F>
void for_each_code_point(std::string_view text, F each) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!each(point)) return;
    i += length;
  }
}

bool valid_user_id(std::string_view text);
bool valid_message_id(std::string_view text);
bool valid_username(std::string_view text);
// At most `limit` characters and no control character; empty passes.
bool clean_name(std::string_view text, std::size_t limit);
// The phone the owner types to sign in: "+" and 8 to 15 digits.
bool valid_phone(std::string_view text);
// A phone the helper reports for a peer: "+" and 7 to 15 digits, as the
// worker keeps contact phones (a seven-digit number is a real number).
bool valid_peer_phone(std::string_view text);
bool valid_request_id(std::string_view text);
// A text the helper may send: not blank, no zero byte, at most 8,000 bytes
// and 4,096 characters, taken as given (nothing is trimmed off).
bool valid_send_text(std::string_view text);
// An RFC 3339 date-time with an offset, at most 40 bytes.
bool valid_time(std::string_view text);
bool valid_mime(std::string_view text);
std::string media_extension(std::string_view mime);
// Characters (Unicode scalar values) of valid UTF-8.
std::size_t char_count(std::string_view text);

// The object's key outside `keys`, as "unexpected_field".
std::optional<std::string> only_keys(const Json& object, std::initializer_list<std::string_view> keys);
// Absent: nothing; not a number: "bad_type"; not a non-negative integer
// literal, or above `max`: "bad_number".
Checked<std::optional<std::uint64_t>> opt_uint(const Json& object, std::string_view key, std::uint64_t max);
Checked<std::uint64_t> uint_field(const Json& object, std::string_view key, std::uint64_t max);
Checked<std::optional<std::string>> opt_str(const Json& object, std::string_view key);
Checked<std::string> req_str(const Json& object, std::string_view key);

// A media object of a message ("kind" and its optional details) as the
// description the interface and the archive read.
Checked<Json> remote_media(const Json& media);
// One row of a view answer as the message view the interface shows.
Checked<Json> view_message(const Json& row);
// The object of a "message" line as a message row: `kind`, `peer` (the user
// id), `id`, `seq`, `revision`, `observedAt`, `provenance`, `direction`
// ("in", "out" or null), `mediaUnchanged`, `media` (descriptions, or
// {"unavailable": reason}), and `sentAt`, `text`, `reaction` when given.
Checked<Json> message_row(const Json& line);

}  // namespace ostrel::telegram_helper
