// The keyed identifiers of the archive: HMAC-SHA-256 under the store's
// secret over a label, a NUL byte, a first part, a NUL byte and a second
// part, written as 64 lower-case hexadecimal digits. The same input always
// gives the same key within one store and an unrelated one in another.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::worker::message_archive {

// The account of `source`; an empty account is the local one, "local".
std::string account_key(ByteView secret, std::string_view source, std::string_view account);

// The key of a `kind` ("thread" or "message") of `source`.
std::string key_hex(ByteView secret, std::string_view kind, std::string_view source, std::string_view part);

// The actor of a reaction; the owner, "self", is kept as that word.
std::string actor_key(ByteView secret, std::string_view source, std::string_view actor);

// The queue row of one actor's reaction to one message.
std::string reaction_key(ByteView secret, std::string_view message_key, std::string_view actor_key);

}  // namespace ostrel::worker::message_archive
