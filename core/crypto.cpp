#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace ostrel::crypto {

Digest sha256(ByteView data) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(as_bytes(data))); }

Digest hmac_sha256(ByteView key, ByteView message) {
  // OpenSSL takes a null key pointer for "no key" and then fails, which
  // would leave a digest of zeros; an empty key is a key like any other.
  static const std::uint8_t kNoBytes = 0;
  if (key.data() == nullptr) key = ByteView(&kNoBytes, 0);
  if (message.data() == nullptr) message = ByteView(&kNoBytes, 0);
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &length);
  return out;
}

std::expected<SecretBytes, std::string> random_bytes(std::size_t size) {
  SecretBytes out(size);
  if (size > 0 && RAND_bytes(out.data(), static_cast<int>(size)) != 1) {
    return std::unexpected(std::string("no random bytes available"));
  }
  return out;
}

}  // namespace ostrel::crypto
