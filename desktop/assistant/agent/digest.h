// SipHash-1-3 with both keys 0: the 64-bit digests that tell within one
// running program whether a text or a history prefix was seen before. They
// are never stored or sent, so no other program needs to agree on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel::ostrel_agent {

// Fed bytes piece by piece; `finish` gives the digest of all of them.
class SipHasher13 {
 public:
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // The eight bytes of `value`, least significant first.
  void write_u64(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;        // bytes not yet making a whole block
  std::size_t tail_bytes_ = 0;
  std::uint64_t length_ = 0;      // bytes written in all
};

// The digest of the text's bytes followed by one byte 0xFF.
std::uint64_t digest(std::string_view text);

}  // namespace ostrel::ostrel_agent
