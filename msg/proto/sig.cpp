#include "msg/proto/sig.h"

#include <mutex>

#include <sodium.h>

namespace ostrel::msg {

namespace {

void start_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("signature operation failed");
  });
}

}  // namespace

SigningKey SigningKey::from_seed(ByteView seed) {
  start_sodium();
  if (seed.size() != kSeedBytes) fatal("signing key seed of 32 bytes");
  SigningKey key;
  key.secret_.resize(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data()) != 0) {
    fatal("signature operation failed");
  }
  return key;
}

SigningKey SigningKey::clone() const {
  SigningKey copy;
  copy.secret_ = SecretBytes(secret_.view());
  copy.public_ = public_;
  return copy;
}

Sig64 SigningKey::sign_raw(ByteView message) const {
  start_sodium();
  Sig64 out;
  if (crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_.data()) != 0) {
    fatal("signature operation failed");
  }
  return out;
}

bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  start_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

namespace sig {

Bytes framed(std::string_view label, ByteView message) {
  Bytes out;
  out.reserve(label.size() + 1 + message.size());
  out.insert(out.end(), label.begin(), label.end());
  out.push_back(0);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Sig64 sign(const SigningKey& key, std::string_view label, ByteView message) {
  return key.sign_raw(framed(label, message));
}

bool verify(ByteView public_key, std::string_view label, ByteView message, ByteView signature) {
  return verify_ed25519(public_key, framed(label, message), signature);
}

}  // namespace sig

}  // namespace ostrel::msg
