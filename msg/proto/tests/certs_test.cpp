#include "msg/proto/certs.h"

#include <gtest/gtest.h>

namespace ostrel::msg {
namespace {

SigningKey key(std::uint8_t fill) { return SigningKey::from_seed(Bytes(32, fill)); }
Handle handle(const char* text) { return *Handle::parse(text); }

DeviceCert cert_for(const SigningKey& account, std::uint32_t id, const char* who = "alice@x.org") {
  Key32 identity{};
  identity.fill(static_cast<std::uint8_t>(id));
  return DeviceCert::issue(account, handle(who), id, identity, key(static_cast<std::uint8_t>(id + 50)).public_key(),
                           1'000, 1, "Ostrel for Mac");
}

TEST(DeviceCert, IssuedCertificatesRoundTripAndVerify) {
  auto account = key(1);
  auto cert = cert_for(account, 1);
  EXPECT_TRUE(cert.verify(account.public_key()));
  auto back = from_bytes<DeviceCert>(to_bytes(cert));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cert);
  EXPECT_FALSE(cert.verify(key(2).public_key()));
}

TEST(DeviceCert, RuleBreaksDoNotVerify) {
  auto account = key(1);
  auto resign = [&](DeviceCert c) {
    Writer w;
    c.put_unsigned(w);
    c.signature = sig::sign(account, sig::kDeviceCert, w.data());
    return c;
  };
  AgentDelegation delegation{{"rsvp"}, 0, 1, 2};
  struct Case { const char* name; DeviceCert cert; };
  auto base = cert_for(account, 1);
  auto with = [&](auto edit) { auto c = base; edit(c); return resign(c); };
  const Case cases[] = {
      {"device with delegation", with([&](DeviceCert& c) { c.delegation = delegation; })},
      {"agent without delegation", with([&](DeviceCert& c) { c.kind = DeviceKind::Agent; })},
      {"agent without label",
       with([&](DeviceCert& c) { c.kind = DeviceKind::Agent; c.delegation = delegation; c.label.reset(); })},
      {"agent with blank label",
       with([&](DeviceCert& c) { c.kind = DeviceKind::Agent; c.delegation = delegation; c.label = " \t "; })},
      {"agent with a label of Unicode white space",
       with([&](DeviceCert& c) {
         c.kind = DeviceKind::Agent;
         c.delegation = delegation;
         c.label = "\u00A0\u2003\u3000 ";
       })},
      {"device id 0", with([&](DeviceCert& c) { c.device_id = 0; })},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.cert.verify(account.public_key())) << c.name;
  auto agent = with([&](DeviceCert& c) { c.kind = DeviceKind::Agent; c.delegation = delegation; });
  EXPECT_TRUE(agent.verify(account.public_key()));
  // Any changed byte of the unsigned part, the revision or the delegation's bounds among them.
  auto changed = agent;
  changed.revision = 2;
  EXPECT_FALSE(changed.verify(account.public_key()));
  changed = agent;
  changed.delegation->until_ms = 3;
  EXPECT_FALSE(changed.verify(account.public_key()));
  // A certificate signed under the list label.
  auto wrong_label = base;
  Writer w;
  base.put_unsigned(w);
  wrong_label.signature = sig::sign(account, sig::kDeviceList, w.data());
  EXPECT_FALSE(wrong_label.verify(account.public_key()));
  // Device id 0 still decodes.
  auto zero = with([&](DeviceCert& c) { c.device_id = 0; });
  EXPECT_TRUE(from_bytes<DeviceCert>(to_bytes(zero)));
}

TEST(DeviceCert, LabelsAreCutAtACharacterBoundary) {
  struct Case { const char* name; std::string label; std::size_t bytes; };
  const Case cases[] = {
      {"short", "Ostrel for Linux", 16},
      {"exactly the limit", std::string(64, 'a'), 64},
      {"two-byte characters over the limit", [] { std::string s; for (int i = 0; i < 40; ++i) s += "\u00E9"; return s; }(), 64},
      {"a three-byte character across the limit", std::string(63, 'a') + "\u20AC", 63},
  };
  auto account = key(1);
  for (const auto& c : cases) {
    auto label = DeviceCert::fit_label(c.label);
    EXPECT_EQ(label.size(), c.bytes) << c.name;
    EXPECT_EQ(label, c.label.substr(0, c.bytes)) << c.name;
    auto cert = DeviceCert::issue(account, *Handle::parse("a@x.org"), 1, Key32{}, Key32{}, 1, 1, label);
    EXPECT_TRUE(from_bytes<DeviceCert>(to_bytes(cert))) << c.name;
  }
}

TEST(DeviceCert, DecodingErrors) {
  auto account = key(1);
  auto cert = cert_for(account, 1);
  auto bytes = to_bytes(cert);
  std::size_t kind_at = 1 + 2 + cert.handle.text().size() + 4;
  auto kind3 = bytes;
  kind3[kind_at] = 3;
  EXPECT_EQ(from_bytes<DeviceCert>(kind3).error(), DecodeError::tag(3));
  auto version2 = bytes;
  version2[0] = 2;
  EXPECT_EQ(from_bytes<DeviceCert>(version2).error(), DecodeError::version(2));

  Writer scope3;
  scope3.count(0);
  scope3.u8(3);
  scope3.u64(0);
  scope3.u64(0);
  EXPECT_EQ(from_bytes<AgentDelegation>(scope3.data()).error(), DecodeError::invalid("contact scope"));
  AgentDelegation many{std::vector<std::string>(33, "x"), 0, 0, 0};
  EXPECT_EQ(from_bytes<AgentDelegation>(to_bytes(many)).error(), DecodeError::too_long("allowed intents"));
}

TEST(DeviceList, VerificationRules) {
  auto account = key(1);
  auto list_of = [&](std::vector<DeviceCert> certs) {
    return DeviceList::issue(account, handle("alice@x.org"), 1, 2'000, std::move(certs));
  };
  auto good = list_of({cert_for(account, 1), cert_for(account, 2)});
  EXPECT_TRUE(good.verify());
  EXPECT_EQ(good.device(2)->device_id, 2u);
  EXPECT_EQ(good.device(3), nullptr);
  EXPECT_EQ(*from_bytes<DeviceList>(to_bytes(good)), good);

  std::vector<DeviceCert> seventeen;
  for (std::uint32_t i = 1; i <= 17; ++i) seventeen.push_back(cert_for(account, i));
  struct Case { const char* name; DeviceList list; };
  const Case cases[] = {
      {"no certificates", list_of({})},
      {"seventeen certificates", list_of(seventeen)},
      {"two certificates with one id", list_of({cert_for(account, 1), cert_for(account, 1)})},
      {"a certificate of another handle", list_of({cert_for(account, 1, "bob@x.org")})},
      {"a certificate of another account", list_of({cert_for(key(9), 1)})},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.list.verify()) << c.name;

  auto bumped = good;
  bumped.version = 2;
  EXPECT_FALSE(bumped.verify());
  auto under_cert_label = good;
  Writer w;
  good.put_unsigned(w);
  under_cert_label.signature = sig::sign(account, sig::kDeviceCert, w.data());
  EXPECT_FALSE(under_cert_label.verify());

  auto too_many = to_bytes(list_of(seventeen));
  EXPECT_EQ(from_bytes<DeviceList>(too_many).error(), DecodeError::too_long("devices"));
  auto trailing = to_bytes(good);
  trailing.push_back(0);
  EXPECT_EQ(from_bytes<DeviceList>(trailing).error().kind, DecodeKind::TrailingBytes);
}

}  // namespace
}  // namespace ostrel::msg
