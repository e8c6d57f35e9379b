#include "store/keyed_hash.h"

#include <gtest/gtest.h>

namespace ostrel::worker {
namespace {

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string keyed_hex(const Bytes& key, const Bytes& message) {
  return to_hex(reply_outbox::hmac_sha256(key, message));
}

TEST(KeyedHash, GivesThePublishedHmacSha256Results) {
  Bytes counting_key;
  for (std::uint8_t b = 1; b <= 25; ++b) counting_key.push_back(b);
  struct Case {
    const char* name;
    Bytes key;
    Bytes message;
    std::string expected;  // a prefix where the published vector is truncated
  };
  const Case cases[] = {
      {"RFC 4231 case 1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"RFC 4231 case 4", counting_key, repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"RFC 4231 case 5 (truncated to 128 bits)", repeat(0x0c, 20), text("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {"RFC 4231 case 6 (key longer than a block)", repeat(0xaa, 131),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"RFC 4231 case 7 (key and message longer than a block)", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and empty message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"empty message", text("key"), {}, "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
  };
  for (const auto& c : cases) {
    std::string got = keyed_hex(c.key, c.message);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name;
  }
}

TEST(KeyedHash, OneChangedBitOfKeyOrMessageChangesTheResult) {
  Bytes key = repeat(0x42, 32);
  Bytes message = text("ostrel-reply-thread:v1");
  const std::string base = keyed_hex(key, message);
  EXPECT_EQ(keyed_hex(key, message), base);
  Bytes other_key = key;
  other_key[31] ^= 0x01;
  Bytes other_message = message;
  other_message[0] ^= 0x80;
  EXPECT_NE(keyed_hex(other_key, message), base);
  EXPECT_NE(keyed_hex(key, other_message), base);
}

}  // namespace
}  // namespace ostrel::worker
