// Hashing, keyed hashing and random bytes through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(ByteView data);
std::string sha256_hex(std::string_view data);

Digest hmac_sha256(ByteView key, ByteView message);

// `size` bytes from the system's random source; fails when none can be had.
std::expected<SecretBytes, std::string> random_bytes(std::size_t size);

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace ostrel::crypto
