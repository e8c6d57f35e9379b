#include "desktop/assistant/agent/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::ostrel_agent {
namespace {

// OpenSSL's SipHash with one compression and three finalisation rounds and
// an all-zero key, read back as the little-endian number it writes.
std::uint64_t openssl_siphash13(std::string_view bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 16> key{};
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
            EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 8);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

TEST(Digest, IsSipHash13WithZeroKeysOverTheTextAndFF) {
  for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 63, 64, 1000}) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i * 7 + 3));
    EXPECT_EQ(digest(text), openssl_siphash13(text + "\xFF")) << length;
  }
  SipHasher13 pieces;
  pieces.write("ab");
  pieces.write_u64(0x0102030405060708ULL);
  EXPECT_EQ(pieces.finish(), openssl_siphash13(std::string("ab\x08\x07\x06\x05\x04\x03\x02\x01", 10)));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
