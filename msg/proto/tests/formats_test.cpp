// Pre-keys, the contact filter, relay frames, envelopes and contents.
#include <gtest/gtest.h>

#include "msg/proto/envelope.h"
#include "msg/proto/filter.h"
#include "msg/proto/frames.h"
#include "msg/proto/prekeys.h"

namespace ostrel::msg {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Handle handle(const char* text) { return *Handle::parse(text); }
SigningKey key(std::uint8_t fill) { return SigningKey::from_seed(Bytes(32, fill)); }

Bytes pq_key_bytes(std::uint32_t declared, std::size_t present) {
  Writer w;
  w.u32(7);
  w.flag(false);
  w.u32(declared);
  w.raw(Bytes(present, 0));
  return w.take();
}

TEST(PreKeys, PqKeyLengthRules) {
  EXPECT_EQ(from_bytes<PqPreKey>(pq_key_bytes(1'567, 1'567 + 64)).error(), DecodeError::invalid("ML-KEM key length"));
  EXPECT_EQ(from_bytes<PqPreKey>(pq_key_bytes(1'569, 0)).error(), DecodeError::too_long("ML-KEM key"));
  EXPECT_EQ(from_bytes<PqPreKey>(pq_key_bytes(1'568, 100)).error().kind, DecodeKind::Truncated);
  EXPECT_TRUE(from_bytes<PqPreKey>(pq_key_bytes(1'568, 1'568 + 64)));
}

TEST(PreKeys, BundleOneTimeFlagAndDeviceZero) {
  PreKeyBundle bundle{{handle("b@x.org"), 3}, {1, {}, {}}, {2, true, Bytes(1'568, 5), {}}, std::nullopt};
  auto bytes = to_bytes(bundle);
  EXPECT_EQ(bytes.back(), 0);
  auto back = from_bytes<PreKeyBundle>(bytes);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->one_time);
  bytes.back() = 2;
  EXPECT_EQ(from_bytes<PreKeyBundle>(bytes).error(), DecodeError::invalid("flag"));
  bundle.one_time = OneTimePreKey{9, {}};
  EXPECT_EQ(from_bytes<PreKeyBundle>(to_bytes(bundle))->one_time->id, 9u);
  bundle.device.device_id = 0;
  EXPECT_EQ(from_bytes<PreKeyBundle>(to_bytes(bundle)).error(), DecodeError::invalid("device id 0"));
}

TEST(PreKeys, EmptyUploadIsSixZeroBytes) {
  EXPECT_EQ(to_bytes(PreKeyUpload{}), Bytes(6, 0));
}

TEST(ContactFilter, BuildRules) {
  Key32 k{};
  k.fill(1);
  auto a = handle("a@x.org"), b = handle("b@x.org"), c = handle("c@x.org");
  std::vector<FilterContact> contacts = {
      {a, ContactState::Accepted}, {a, ContactState::Blocked}, {b, ContactState::Accepted},
      {b, ContactState::Accepted}, {c, ContactState::Request}};
  auto f = ContactFilter::build(5, true, k, contacts);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->blocked, std::vector<Id16>{sender_tag(k, a)});
  EXPECT_EQ(f->allowed, std::vector<Id16>{sender_tag(k, b)});
  auto empty = ContactFilter::build(1, false, k, {});
  EXPECT_TRUE(empty->allowed.empty() && empty->blocked.empty());
  Bytes wire = to_bytes(*empty);
  EXPECT_EQ(wire.size(), 1u + 8 + 1 + 32 + 2 + 2);
  EXPECT_EQ(wire[9], 1);  // mode false travels as 1

  Key32 other{};
  other.fill(2);
  EXPECT_NE(sender_tag(k, a), sender_tag(other, a));
  EXPECT_EQ(sender_tag(k, a), sender_tag(k, a));
}

TEST(ContactFilter, TenThousandTagsAtMost) {
  Key32 k{};
  std::vector<FilterContact> contacts;
  for (int i = 0; i < 10'001; ++i) {
    contacts.push_back({handle(("u" + std::to_string(i) + "@x.org").c_str()), ContactState::Accepted});
  }
  EXPECT_FALSE(ContactFilter::build(1, false, k, contacts));
  contacts.pop_back();
  EXPECT_TRUE(ContactFilter::build(1, false, k, contacts));
}

TEST(Frames, RequestEncodings) {
  Request ack{0, req::Ack{{Id16{}}}};
  auto bytes = to_bytes(ack);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), hex("08 0001"));
  EXPECT_EQ(to_bytes(Request{0x01020304, req::GetDeviceList{handle("a@b.c")}}), hex("04 01020304 0005 6140622e63"));
  Request dismiss{7, req::Dismiss{}};
  EXPECT_EQ(to_bytes(dismiss), hex("0c 00000007 0000"));
  for (const auto& r : {ack, dismiss}) {
    auto back = from_bytes<Request>(to_bytes(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag(), r.tag());
  }
  EXPECT_EQ(to_bytes(Request{1, req::AddressAndHandle{{handle("a@b.c"), 1}, handle("a@b.c")}})[0], 35);
}

TEST(Frames, ResponseDecodingTable) {
  std::string detail256(512, '6');  // 256 bytes of 0x66 in hex
  struct Case { const char* name; std::string hex; std::optional<DecodeError> error; };
  const Case cases[] = {
      {"ok", "82 00000009", std::nullopt},
      {"error 507", "83 00000001 01fb 00000010 0002 6869", std::nullopt},
      {"error 402", "83 00000001 0192 00000000 0000", DecodeError::invalid("error code")},
      {"error 502", "83 00000001 01f6 00000000 0000", DecodeError::invalid("error code")},
      {"detail of 256", "83 00000001 01f4 00000000 0100 " + detail256, std::nullopt},
      {"detail of 257", "83 00000001 01f4 00000000 0101 " + detail256 + "66", DecodeError::too_long("detail")},
      {"sent status 0", "86 00000001 00000000000000000000000000000000 00", DecodeError::tag(0)},
      {"sent status 8", "86 00000001 00000000000000000000000000000000 08", DecodeError::tag(8)},
      {"sent status 7", "86 00000001 00000000000000000000000000000000 07", std::nullopt},
      {"tag 0x80", "80", DecodeError::tag(0x80)},
      {"tag 0x8b", "8b", DecodeError::tag(0x8B)},
      {"pre-key status", "88 00000001 00000002 00", std::nullopt},
      {"pre-key status with bad flag", "88 00000001 00000002 02", DecodeError::invalid("flag")},
      {"done", "89 00000004", std::nullopt},
      {"results", "8a 00000004 0002 0104", std::nullopt},
      {"trailing byte", "82 00000009 00", DecodeError::trailing()},
  };
  for (const auto& c : cases) {
    auto got = from_bytes<Response>(hex(c.hex));
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << to_string(got.error());
    }
  }
  auto e = std::get<resp::Error>(from_bytes<Response>(hex("83 00000001 01fb 00000010 0002 6869"))->body);
  EXPECT_EQ(e.code, ErrorCode::QueueFull);
  EXPECT_EQ(e.retry_after_ms, 16u);
  EXPECT_EQ(error_code_name(e.code), "QueueFull");

  Writer challenge;
  challenge.u8(0x81);
  challenge.str(std::string(254, 'a'));
  EXPECT_EQ(from_bytes<Response>(challenge.data()).error(), DecodeError::too_long("domain"));
  Writer results;
  results.u8(0x8A);
  results.u32(1);
  results.count(65);
  results.raw(Bytes(65, 1));
  EXPECT_EQ(from_bytes<Response>(results.data()).error(), DecodeError::too_long("results"));
}

TEST(Frames, ChallengeAnswerBindsDomainAndNonce) {
  auto device = key(3);
  DeviceAddress me{handle("a@x.org"), 1};
  Key32 nonce{};
  nonce.fill(4);
  auto s = sign_client_auth(device, "relay.x.org", nonce, me);
  EXPECT_TRUE(verify_client_auth(device.public_key(), "relay.x.org", nonce, me, s));
  EXPECT_FALSE(verify_client_auth(device.public_key(), "relay.y.org", nonce, me, s));
  Key32 other = nonce;
  other[0] ^= 1;
  EXPECT_FALSE(verify_client_auth(device.public_key(), "relay.x.org", other, me, s));
}

Envelope sample(const SigningKey& k) {
  Id16 id{};
  id.fill(1);
  return Envelope::seal(k, id, {handle("a@x.org"), 1}, {handle("b@y.org"), 2}, 42, Bytes{1, 2, 3});
}

TEST(Envelope, SignatureCoversEveryField) {
  auto device = key(5);
  auto env = sample(device);
  EXPECT_TRUE(env.verify(device.public_key()));
  EXPECT_EQ(*from_bytes<Envelope>(to_bytes(env)), env);
  std::vector<Envelope> edits(6, env);
  edits[0].id[0] ^= 1;
  edits[1].from.device_id = 3;
  edits[2].to.handle = handle("c@y.org");
  edits[3].sent_ms = 43;
  edits[4].payload.push_back(4);
  edits[5].signature[63] ^= 1;
  for (const auto& e : edits) EXPECT_FALSE(e.verify(device.public_key()));
  EXPECT_FALSE(env.verify(key(6).public_key()));
}

TEST(Envelope, PayloadLimitIsCheckedBeforeReading) {
  auto env = to_bytes(sample(key(5)));
  // The payload length sits after version, id, two addresses and the time.
  std::size_t at = 1 + 16 + (2 + 7 + 4) * 2 + 8;
  env[at] = 0x00; env[at + 1] = 0x01; env[at + 2] = 0x80; env[at + 3] = 0x01;  // 98,305
  EXPECT_EQ(from_bytes<Envelope>(env).error(), DecodeError::too_long("payload"));
}

Bytes content_bytes(std::uint8_t kind, const Bytes& fields) {
  Writer w;
  w.u8(1);
  w.raw(Id16{});
  w.u64(9);
  w.u8(kind);
  w.raw(fields);
  return w.take();
}

TEST(Content, KindsAndLimits) {
  auto text_of = [](std::size_t n) { Writer w; w.str(std::string(n, 'a')); return w.take(); };
  auto receipt_of = [](std::uint8_t kind, std::size_t n) {
    Writer w; w.u8(kind); w.count(n); w.raw(Bytes(16 * n, 0)); return w.take();
  };
  auto sync_of = [](std::uint8_t decision) {
    Writer w; handle("a@x.org").put(w); w.u8(decision); return w.take();
  };
  struct Case { const char* name; Bytes bytes; std::optional<DecodeError> error; };
  Bytes with_extra = content_bytes(1, text_of(1));
  with_extra.push_back(0);
  const Case cases[] = {
      {"text of 16,384", content_bytes(1, text_of(16'384)), std::nullopt},
      {"text of 16,385", content_bytes(1, text_of(16'385)), DecodeError::too_long("text")},
      {"receipt kind 3", content_bytes(3, receipt_of(3, 0)), DecodeError::tag(3)},
      {"receipt of 101", content_bytes(3, receipt_of(1, 101)), DecodeError::too_long("receipt ids")},
      {"receipt of none", content_bytes(3, receipt_of(2, 0)), std::nullopt},
      {"decision 0", content_bytes(4, sync_of(0)), DecodeError::tag(0)},
      {"decision 5", content_bytes(4, sync_of(5)), DecodeError::tag(5)},
      {"agent schema 0", content_bytes(5, hex("00 00000000")), DecodeError::invalid("agent schema")},
      {"agent schema 255", content_bytes(5, hex("ff 00000000")), std::nullopt},
      {"kind 6", content_bytes(6, {}), DecodeError::tag(6)},
      {"extra byte", with_extra, DecodeError::trailing()},
  };
  for (const auto& c : cases) {
    auto got = from_bytes<Content>(c.bytes);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
}

TEST(Content, EveryKindRoundTrips) {
  const Content::Body bodies[] = {
      TextContent{"hi"}, SentSyncContent{handle("b@x.org"), "yo"}, ReceiptContent{ReceiptKind::Read, {Id16{}}},
      ContactSyncContent{handle("c@x.org"), ContactDecision::DeleteRequest}, AgentContent{1, Bytes{1, 2}}};
  for (const auto& body : bodies) {
    Content c{Id16{}, 77, body};
    EXPECT_EQ(*from_bytes<Content>(to_bytes(c)), c);
  }
}

}  // namespace
}  // namespace ostrel::msg
