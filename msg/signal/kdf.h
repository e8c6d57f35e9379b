// The symmetric building blocks of the ratchet: the chain that yields one
// message-key seed per message, the root-key step, AES-256-GCM sealing under
// a key and nonce derived from one seed, and the padding that hides a
// plaintext's exact length (160, 1,024, 4,096, then multiples of 4,096).
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "msg/signal/keys.h"

namespace ostrel::msg {

inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kMaxPlaintext = 65'535;
inline constexpr std::size_t kMinPadded = 160;

std::array<std::uint8_t, 32> hmac_byte(ByteView key, std::uint8_t byte);

struct ChainKey {
  static constexpr std::uint32_t kLastIndex = 0xFFFF'FFFF;

  Secret<32> key;
  std::uint32_t index = 0;

  ChainKey clone() const { return ChainKey{key.clone(), index}; }
  Secret<32> message_key_seed() const;
  Ostrel<ChainKey> next() const;
};

struct RootStep {
  Secret<32> root;
  ChainKey chain;
};
// HKDF-SHA-256, salt the root key, input the X25519 output, 64 bytes.
RootStep kdf_rk(const Secret<32>& root, const Secret<32>& dh);

// HKDF-SHA-256 of `input` with `salt` and `info`, `out.size()` bytes.
void hkdf_sha256(ByteView salt, ByteView input, std::string_view info, std::span<std::uint8_t> out);

Bytes seal(const Secret<32>& seed, ByteView associated, ByteView plaintext);
Ostrel<SecretBytes> open(const Secret<32>& seed, ByteView associated, ByteView ciphertext);

std::size_t padded_size(std::size_t n);
Ostrel<SecretBytes> pad(ByteView plaintext);
Ostrel<SecretBytes> unpad(ByteView padded);

}  // namespace ostrel::msg
