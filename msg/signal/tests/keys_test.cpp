#include "msg/signal/keys.h"

#include <gtest/gtest.h>

#include "msg/signal/tests/seeded_random.h"

namespace ostrel::msg {
namespace {

Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(X25519, ClampingAndTheRfc7748Vectors) {
  auto clamped = PrivateKey::from_seed(Bytes(32, 0xFF));
  Bytes want(32, 0xFF);
  want[0] = 0xF8;
  want[31] = 0x7F;
  EXPECT_EQ(Bytes(clamped.bytes().begin(), clamped.bytes().end()), want);

  auto alice = KeyPair::from_seed(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = KeyPair::from_seed(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(to_hex(alice.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob.public_key), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto shared = alice.private_key.agree(bob.public_key);
  ASSERT_TRUE(shared);
  EXPECT_EQ(to_hex(shared->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(X25519, SmallOrderPeersAreDegenerate) {
  auto own = KeyPair::from_seed(Bytes(32, 3));
  Key32 zero{}, one{};
  one[0] = 1;
  // A point of order 8.
  auto order8 = unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  for (ByteView peer : {ByteView(zero), ByteView(one), ByteView(order8)}) {
    auto got = own.private_key.agree(peer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), OstrelError::invalid_key(kDegenerate));
  }
  EXPECT_EQ(to_string(OstrelError::invalid_key(kDegenerate)), "InvalidKey(\"degenerate X25519 shared secret\")");
  EXPECT_EQ(to_string(OstrelError::of(OstrelErrorKind::NoSession)), "NoSession");
  EXPECT_EQ(to_string(OstrelError::with(OstrelErrorKind::UnknownSignedPreKey, 7)), "UnknownSignedPreKey(7)");
}

TEST(MlKem, SeedsKeysAndEncapsulation) {
  testing::SeededRandom random(1);
  Bytes seed(64, 9);
  auto a = PqKeyPair::from_seed(seed);
  auto b = PqKeyPair::from_seed(seed);
  EXPECT_EQ(a.public_key(), b.public_key());
  EXPECT_EQ(a.public_key().size(), 1'568u);
  auto sent = encapsulate(a.public_key(), random);
  ASSERT_TRUE(sent);
  auto got = b.decapsulate(sent->ciphertext);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->view().size(), 32u);
  EXPECT_TRUE(std::equal(got->view().begin(), got->view().end(), sent->shared.view().begin()));
  // Implicit rejection: a changed ciphertext gives another secret, not an error.
  auto forged = sent->ciphertext;
  forged[100] ^= 1;
  auto other = b.decapsulate(forged);
  ASSERT_TRUE(other);
  EXPECT_FALSE(std::equal(other->view().begin(), other->view().end(), sent->shared.view().begin()));
  EXPECT_EQ(b.decapsulate(Bytes(1'567, 0)).error(), OstrelError::malformed("ML-KEM ciphertext length"));
}

TEST(MlKem, PublicKeyChecks) {
  auto pair = PqKeyPair::from_seed(Bytes(64, 4));
  Bytes key = pair.public_key();
  EXPECT_TRUE(parse_public(key));
  EXPECT_EQ(parse_public(Bytes(1'567, 0)).error(), OstrelError::invalid_key("ML-KEM public key length"));
  EXPECT_EQ(parse_public(Bytes(1'569, 0)).error(), OstrelError::invalid_key("ML-KEM public key length"));
  struct Case { const char* name; std::size_t at; std::uint16_t low, high; };
  // Coefficient 3,329 as the first (low) or second (high) value of a triple.
  for (bool second : {false, true}) {
    for (std::uint16_t value : {std::uint16_t{3'328}, std::uint16_t{3'329}, std::uint16_t{4'095}}) {
      Bytes edited = key;
      std::size_t at = 300;  // a multiple of 3
      if (!second) {
        edited[at] = static_cast<std::uint8_t>(value);
        edited[at + 1] = static_cast<std::uint8_t>((edited[at + 1] & 0xF0) | (value >> 8));
      } else {
        edited[at + 1] = static_cast<std::uint8_t>((edited[at + 1] & 0x0F) | ((value & 0x0F) << 4));
        edited[at + 2] = static_cast<std::uint8_t>(value >> 4);
      }
      EXPECT_EQ(parse_public(edited).has_value(), value < 3'329) << value << (second ? " second" : " first");
    }
  }
  testing::SeededRandom random(2);
  Bytes bad = key;
  bad[0] = 0xFF;
  bad[1] |= 0x0F;
  EXPECT_EQ(encapsulate(bad, random).error(), OstrelError::invalid_key("non-canonical ML-KEM public key"));
}

}  // namespace
}  // namespace ostrel::msg
