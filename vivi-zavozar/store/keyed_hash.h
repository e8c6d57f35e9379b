// The one keyed hash of the worker: HMAC-SHA-256 (RFC 2104, FIPS 198-1).
// Features derive stable identifiers that do not show their private input
// (a conversation, a message source account, a contact handle) by hashing
// under the store's own secret (`Replica::reply_key`) and writing the 32
// bytes as 64 lower-case hexadecimal digits.
#pragma once

#include "core/bytes.h"
#include "core/crypto.h"

namespace ostrel::worker::reply_outbox {

// Key and message of any length, the empty ones included. Cannot fail.
crypto::Digest hmac_sha256(ByteView key, ByteView message);

}  // namespace ostrel::worker::reply_outbox
