// Minisign signatures (Ed25519), checked through libsodium.
//
// The public key is given as the base64 text of a minisign public-key file
// (a comment line, then the key line: algorithm "Ed", 8-byte key id, 32-byte
// key). A signature is given as the base64 text of a minisign signature
// file: the signature line (algorithm "Ed" over the content or "ED" over its
// BLAKE2b-512 hash, key id, 64-byte signature), the trusted comment and the
// global signature over signature and trusted comment. Both signatures must
// verify, with the key id of the public key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded);

// Succeeds only when `signature` is a signature of `content` by `key`.
std::expected<void, std::string> verify(const PublicKey& key, ByteView content, std::string_view signature);

}  // namespace ostrel::minisign
