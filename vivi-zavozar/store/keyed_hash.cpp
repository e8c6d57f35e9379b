#include "store/keyed_hash.h"

namespace ostrel::worker::reply_outbox {

crypto::Digest hmac_sha256(ByteView key, ByteView message) { return crypto::hmac_sha256(key, message); }

}  // namespace ostrel::worker::reply_outbox
