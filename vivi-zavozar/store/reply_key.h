// The store's secret for keyed identifiers (`Replica::reply_key`): 32 bytes
// from the system's random source, made once per store on first use and
// kept in row 1 of the table `reply_key`; never changed, removed or sent.
#pragma once

#include "core/bytes.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

inline constexpr std::size_t kReplyKeyBytes = 32;

// Creates the `reply_key` table when it is absent.
Result<void> create_reply_key_table(Replica& replica);

// 32 fresh bytes from /dev/urandom; EncryptionUnavailable when they cannot
// be read or are all zero.
Result<SecretBytes> random_key();

}  // namespace ostrel::worker
