#include "store/keyed_hash.h"

namespace ostrel::worker::reply_outbox {

crypto::Digest hmac_sha256(ByteView key, ByteView message) {
  // OpenSSL reads a null key pointer as "no key"; an empty key is a key.
  static const std::uint8_t kNoBytes = 0;
  if (key.empty()) key = ByteView(&kNoBytes, 0);
  if (message.empty()) message = ByteView(&kNoBytes, 0);
  return crypto::hmac_sha256(key, message);
}

}  // namespace ostrel::worker::reply_outbox
