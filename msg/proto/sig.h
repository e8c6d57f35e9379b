// Ed25519 signatures over a context label, one zero byte and the message.
// Signing and verification go through libsodium, whose verification is the
// strict form: a key that is not a canonical point or has small order, a
// signature with a non-reduced S or a small-order R is refused, and the
// equation is checked without the cofactor.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "msg/proto/codec.h"

namespace ostrel::msg {

// An Ed25519 signing key with its public half; the secret is wiped on drop.
class SigningKey {
 public:
  static constexpr std::size_t kSeedBytes = 32;

  // The key made from a 32-byte seed (RFC 8032's private key).
  static SigningKey from_seed(ByteView seed);

  SigningKey clone() const;
  const Key32& public_key() const { return public_; }
  // The 32-byte seed, for the stored form of a key.
  ByteView seed() const { return secret_.view().first(kSeedBytes); }
  // Pure Ed25519 over `message` as given.
  Sig64 sign_raw(ByteView message) const;

 private:
  SigningKey() = default;
  SecretBytes secret_;  // libsodium's seed followed by the public key
  Key32 public_{};
};

namespace sig {

inline constexpr std::string_view kDeviceCert = "OstrelMsg-v1/DeviceCert";
inline constexpr std::string_view kDeviceList = "OstrelMsg-v1/DeviceList";
inline constexpr std::string_view kRelayAuth = "OstrelMsg-v1/RelayAuth";
inline constexpr std::string_view kEnvelope = "OstrelMsg-v1/Envelope";
inline constexpr std::string_view kContactFilter = "OstrelMsg-v1/ContactFilter";

// label, 0x00, message.
Bytes framed(std::string_view label, ByteView message);
Sig64 sign(const SigningKey& key, std::string_view label, ByteView message);
bool verify(ByteView public_key, std::string_view label, ByteView message, ByteView signature);

}  // namespace sig

// Strict verification of `message` as given, without framing.
bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature);

}  // namespace ostrel::msg
