// Base64 in the two alphabets the system meets: the standard one with
// padding (data addresses, policy hashes, key files) and the URL-safe one
// without padding (PKCE challenges, cookie and address payloads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::base64 {

// Standard alphabet, padded with '=' to a multiple of four characters.
std::string encode(std::string_view bytes);

// URL-safe alphabet ('-' and '_'), no padding.
std::string encode_url(std::string_view bytes);

// Reads the standard alphabet strictly: padding required and canonical, no
// white space or line breaks, and no bits set beyond the last whole byte.
std::optional<std::string> decode(std::string_view text);

// Reads the URL-safe alphabet without padding, strictly: any other
// character, a length that cannot end a group, or bits set beyond the last
// whole byte give nothing.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace ostrel::base64
