// The value rules of the source-avatar store: which sources exist, the
// three forms of a handle key ("instagram:" digits, "phone:+" number,
// "email:" address), the caller's origin text, picture digests, pictures as
// lower-case hex on the wire, and the keyed handle hash that stands in for
// a handle wherever a picture leaves this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace source_avatars {

inline constexpr std::string_view kInstagramPrefix = "instagram:";

// "instagram", "imessage", "whatsapp" or "contacts", exactly.
bool source_ok(std::string_view source);

// An Instagram key ("instagram:" and 1 to 20 digits), a phone key ("phone:+"
// and 7 to 15 digits, the first not 0) or an address key ("email:" and a
// lower-case address with one "@" and a dotted domain), at most 330 bytes
// without control or white-space characters.
bool handle_key_ok(std::string_view key);

// Instagram keys belong to the Instagram source, the others to the rest.
bool key_fits(std::string_view source, std::string_view key);

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool origin_ok(std::string_view origin);

// 64 lower-case hexadecimal digits.
bool digest_ok(std::string_view digest);

// Lower-case hex of even length; nothing otherwise.
std::optional<Bytes> unhex(std::string_view text);

// The store's keyed hash of a source and handle key, 64 lower-case hex
// digits; the same within one store, different between stores.
Result<std::string> source_avatar_handle_hash(Replica& replica, std::string_view source, std::string_view key);

}  // namespace source_avatars
}  // namespace ostrel::worker
