#include "desktop/assistant/agent/digest.h"

#include <bit>

namespace ostrel::ostrel_agent {

namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

constexpr int kFinalRounds = 3;

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
  v3_ ^= block;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write_byte(std::uint8_t byte) {
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_bytes_);
  ++length_;
  if (++tail_bytes_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  std::uint64_t last = tail_ | (length_ << 56);
  v3 ^= last;
  round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < kFinalRounds; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t digest(std::string_view text) {
  SipHasher13 hasher;
  hasher.write(text);
  hasher.write_byte(0xFF);
  return hasher.finish();
}

}  // namespace ostrel::ostrel_agent
