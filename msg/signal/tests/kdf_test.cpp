#include "msg/signal/kdf.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace ostrel::msg {
namespace {

TEST(Padding, SizesAndCanonicalForm) {
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {0, 160}, {159, 160}, {160, 1'024}, {1'023, 1'024}, {1'024, 4'096}, {4'095, 4'096}, {4'096, 8'192},
      {8'191, 8'192}, {8'192, 12'288}, {65'535, 65'536}};
  for (auto [n, want] : sizes) {
    Bytes plain(n, 0x41);
    auto padded = pad(plain);
    ASSERT_TRUE(padded) << n;
    EXPECT_EQ(padded->size(), want) << n;
    EXPECT_EQ((*padded)[n], 0x80);
    auto back = unpad(padded->view());
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(back->size(), n);
  }
  auto empty = pad({});
  EXPECT_EQ((*empty)[0], 0x80);
  EXPECT_TRUE(std::all_of(empty->data() + 1, empty->data() + 160, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(pad(Bytes(65'536, 0)).error().kind, OstrelErrorKind::TooLarge);

  Bytes not_canonical(1'024, 0);
  not_canonical[100] = 0x80;
  Bytes wrong_marker(160, 0);
  wrong_marker[10] = 0x01;
  Bytes odd_size(5'000, 0);
  odd_size[0] = 0x80;
  for (const Bytes& bad : {not_canonical, wrong_marker, Bytes(160, 0), odd_size}) {
    EXPECT_EQ(unpad(bad).error().kind, OstrelErrorKind::BadPadding);
  }
}

TEST(ChainKey, StepsAndExhaustion) {
  Bytes raw(32, 7);
  ChainKey chain{Secret<32>(raw), 0};
  auto seed = chain.message_key_seed();
  auto mac = crypto::hmac_sha256(raw, Bytes{0x01});
  EXPECT_TRUE(std::equal(mac.begin(), mac.end(), seed.view().begin()));
  auto next = chain.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->index, 1u);
  EXPECT_EQ(hmac_byte(raw, 0x02), crypto::hmac_sha256(raw, Bytes{0x02}));
  ChainKey last{Secret<32>(raw), ChainKey::kLastIndex};
  EXPECT_EQ(last.next().error().kind, OstrelErrorKind::ChainExhausted);
  (void)last.message_key_seed();
}

TEST(Sealing, DerivedNonceAndAuthenticatedFields) {
  Secret<32> seed(Bytes(32, 1));
  Bytes ad = {1, 2, 3};
  Bytes plain(160, 5);
  auto a = seal(seed, ad, plain);
  EXPECT_EQ(a, seal(seed, ad, plain));
  EXPECT_EQ(a.size(), 176u);
  EXPECT_TRUE(open(seed, ad, a));
  auto flipped = a;
  flipped[3] ^= 0x10;
  EXPECT_EQ(open(seed, ad, flipped).error().kind, OstrelErrorKind::Decrypt);
  EXPECT_EQ(open(seed, Bytes{1, 2, 4}, a).error().kind, OstrelErrorKind::Decrypt);
  EXPECT_EQ(open(seed, ad, Bytes(15, 0)).error(), OstrelError::malformed("ciphertext shorter than tag"));
}

}  // namespace
}  // namespace ostrel::msg
