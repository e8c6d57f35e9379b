#include "msg/proto/ids.h"
#include "msg/proto/sig.h"

#include <gtest/gtest.h>

namespace ostrel::msg {
namespace {

TEST(Handle, ParseTrimsAndLowersButCanonicalDoesNot) {
  auto parsed = Handle::parse("  Alice@Example.ORG\t");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text(), "alice@example.org");
  EXPECT_EQ(parsed->local(), "alice");
  EXPECT_EQ(parsed->display(), "Handle(alice@example.org)");
  EXPECT_FALSE(Handle::from_canonical("  Alice@Example.ORG\t"));
  EXPECT_TRUE(Handle::parse("\u00a0bob@x.y\u3000"));
  EXPECT_FALSE(Handle::parse("B\u00f6b@x.y"));
}

TEST(Handle, CanonicalRules) {
  const std::string l32(32, 'a'), l33(33, 'a'), label63(63, 'b'), label64(64, 'b');
  // 253 bytes of domain including ":1": 251 host bytes.
  const std::string host251 = std::string(63, 'c') + "." + std::string(63, 'c') + "." + std::string(63, 'c') + "." +
                              std::string(59, 'c');
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {l32 + "@x.org", true},
      {l33 + "@x.org", false},
      {"-a@x.org", false}, {".a@x.org", false}, {"_a@x.org", false},
      {"a-b.c_d@x.org", true},
      {"a@x.org:1", true}, {"a@x.org:65535", true}, {"a@x.org:080", false}, {"a@x.org:0", false},
      {"a@x.org:65536", false}, {"a@x.org:", false}, {"a@x.org:123456", false},
      {"a@x..org", false}, {"a@.x.org", false}, {"a@x.org.", false},
      {"a@" + label63 + ".org", true}, {"a@" + label64 + ".org", false},
      {"a@-x.org", false}, {"a@x-.org", false}, {"a@X.org", false},
      {"a@b@x.org", false}, {"ax.org", false}, {"@x.org", false},
      {"a@" + host251 + ":1", true}, {"a@" + host251 + ":12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Handle::from_canonical(c.text).has_value(), c.ok) << c.text;
}

TEST(Handle, WireFormChecksCanonicalFormAndLimit) {
  Writer w;
  w.str("Alice@x.org");
  EXPECT_EQ(from_bytes<Handle>(w.data()).error(), DecodeError::invalid("handle"));
  Writer longer;
  longer.str(std::string(287, 'a'));
  EXPECT_EQ(from_bytes<Handle>(longer.data()).error(), DecodeError::too_long("handle"));
}

TEST(DeviceAddress, DeviceZeroIsRefusedAndOneRoundTrips) {
  DeviceAddress one{*Handle::parse("a@x.org"), 1};
  auto bytes = to_bytes(one);
  EXPECT_EQ(*from_bytes<DeviceAddress>(bytes), one);
  bytes.back() = 0;
  EXPECT_EQ(from_bytes<DeviceAddress>(bytes).error(), DecodeError::invalid("device id 0"));
}

TEST(Clock, BeforeNineteenSeventyIsZero) {
  using namespace std::chrono;
  EXPECT_EQ(ms_since_epoch(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(ms_since_epoch(system_clock::time_point(milliseconds(1'234))), 1'234u);
}

Bytes seed(std::uint8_t fill) { return Bytes(32, fill); }

TEST(Signatures, LabelsAndWeakKeysNeverVerify) {
  auto key = SigningKey::from_seed(seed(7));
  Bytes message = {1, 2, 3};
  auto s = sig::sign(key, sig::kDeviceCert, message);
  EXPECT_TRUE(sig::verify(key.public_key(), sig::kDeviceCert, message, s));
  EXPECT_FALSE(sig::verify(key.public_key(), sig::kDeviceList, message, s));
  // The identity point (y = 1) and the all-zero key are of small order.
  Key32 identity{};
  identity[0] = 1;
  Key32 zero{};
  Sig64 forged{};
  forged[0] = 1;  // R = identity, S = 0: passes a cofactored or lax check
  EXPECT_FALSE(sig::verify(identity, sig::kDeviceCert, message, forged));
  EXPECT_FALSE(sig::verify(zero, sig::kDeviceCert, message, s));
  // A non-reduced S (S + L) is refused.
  Sig64 high = s;
  static const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = high[32 + i] + kL[i] + carry;
    high[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(sig::verify(key.public_key(), sig::kDeviceCert, message, high));
  EXPECT_FALSE(sig::verify(Bytes(31, 1), sig::kDeviceCert, message, s));
}

TEST(Signatures, MatchRfc8032) {
  // RFC 8032 section 7.1, test 1: empty message.
  Bytes sk = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
              0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  auto key = SigningKey::from_seed(sk);
  EXPECT_EQ(to_hex(key.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto s = key.sign_raw({});
  EXPECT_EQ(to_hex(s),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b");
}

}  // namespace
}  // namespace ostrel::msg
