// The handshake, the ratchet and the session record, all on seeded keys.
#include "msg/signal/session.h"

#include <map>

#include <gtest/gtest.h>

#include "msg/signal/pqxdh.h"
#include "msg/signal/tests/seeded_random.h"

namespace ostrel::msg {
namespace {

using testing::SeededRandom;

// One device: identity, signing key and published pre-keys.
struct Device : PreKeySource {
  SeededRandom random;
  SigningKey signing;
  KeyPair identity;
  KeyPair signed_key;
  PqKeyPair pq;
  std::map<std::uint32_t, KeyPair> one_time;

  explicit Device(std::uint32_t seed)
      : random(seed),
        signing(SigningKey::from_seed(Bytes(32, static_cast<std::uint8_t>(seed)))),
        identity(KeyPair::generate(random)),
        signed_key(KeyPair::generate(random)),
        pq(PqKeyPair::generate(random)) {
    one_time.emplace(3, KeyPair::generate(random));
  }

  PqxdhBundle bundle(bool with_one_time) const {
    PqxdhBundle b;
    b.pq_key = pq.public_key();
    if (with_one_time) b.one_time = OneTimePreKey{3, one_time.at(3).public_key};
    b.identity_key = identity.public_key;
    b.signing_key = signing.public_key();
    b.signed_pre_key = signed_key.public_key;
    b.signed_pre_key_signature = sign_signed_pre_key(signing, 1, signed_key.public_key);
    b.pq_pre_key_signature = sign_pq_pre_key(signing, 2, true, pq.public_key());
    b.signed_pre_key_id = 1;
    b.pq_pre_key_id = 2;
    b.last_resort = true;
    return b;
  }

  std::optional<KeyPair> signed_pre_key(std::uint32_t id) const override {
    if (id == 1) return signed_key.clone();
    return std::nullopt;
  }
  std::optional<Pq> pq_pre_key(std::uint32_t id) const override {
    if (id == 2) return Pq{pq.clone(), true};
    return std::nullopt;
  }
  std::optional<KeyPair> one_time_pre_key(std::uint32_t id) const override {
    auto it = one_time.find(id);
    if (it == one_time.end()) return std::nullopt;
    return it->second.clone();
  }
};

std::string text_of(const SecretBytes& b) { return std::string(b.text()); }
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Pair : ::testing::Test {
  Device alice{1}, bob{2};
  OstrelSessionRecord a, b;

  void start(bool with_one_time = true) { ASSERT_TRUE(a.initiate(alice.identity, bob.bundle(with_one_time), alice.random)); }
  Bytes a_says(std::string_view text) { return *a.encrypt(bytes_of(text)); }
  Bytes b_says(std::string_view text) { return *b.encrypt(bytes_of(text)); }
  Ostrel<Decrypted> b_reads(const Bytes& m) { return b.decrypt(bob.identity, m, bob, bob.random); }
  Ostrel<Decrypted> a_reads(const Bytes& m) { return a.decrypt(alice.identity, m, alice, alice.random); }
};

TEST_F(Pair, FirstMessagesCarryTheHeaderUntilAnswered) {
  for (bool with_one_time : {false, true}) {
    a = {};
    b = {};
    start(with_one_time);
    auto first = a_says("hello");
    auto parsed = parse_message(first);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->pre_key);
    EXPECT_EQ(parsed->pre_key->wire_size(), with_one_time ? 1'645u : 1'641u);
    EXPECT_EQ(parsed->header_bytes.size(), 2 + parsed->pre_key->wire_size() + 40);
    EXPECT_EQ(parsed->counter, 0u);
    EXPECT_EQ(parsed->previous_counter, 0u);
    EXPECT_EQ(parse_message(a_says("again"))->counter, 1u);
    auto got = b_reads(first);
    ASSERT_TRUE(got) << to_string(got.error());
    EXPECT_EQ(text_of(got->plaintext), "hello");
    EXPECT_TRUE(got->new_session);
    EXPECT_EQ(got->one_time_pre_key, with_one_time ? std::optional<std::uint32_t>(3) : std::nullopt);
    EXPECT_EQ(got->pq_one_time_pre_key, std::nullopt);  // the last-resort key is kept
    EXPECT_EQ(got->remote_identity, alice.identity.public_key);
    ASSERT_TRUE(a_reads(b_says("hi")));
    EXPECT_FALSE(parse_message(a_says("now plain"))->pre_key);
  }
}

TEST_F(Pair, OutOfOrderDeliveryAndDuplicates) {
  start();
  ASSERT_TRUE(b_reads(a_says("opening")));
  ASSERT_TRUE(a_reads(b_says("answer")));
  std::vector<Bytes> m;
  for (int i = 0; i < 5; ++i) m.push_back(a_says("m" + std::to_string(i)));
  for (int i : {4, 0, 3, 1, 2}) {
    auto got = b_reads(m[i]);
    ASSERT_TRUE(got) << i << ": " << to_string(got.error());
    EXPECT_EQ(text_of(got->plaintext), "m" + std::to_string(i));
    if (i == 4) EXPECT_EQ(b.current->skipped.size(), 4u);
  }
  EXPECT_TRUE(b.current->skipped.empty());
  auto before = b.serialize();
  EXPECT_EQ(b_reads(m[4]).error().kind, OstrelErrorKind::Duplicate);
  auto after = b.serialize();
  EXPECT_TRUE(std::equal(before.view().begin(), before.view().end(), after.view().begin(), after.view().end()));
  // A changed header byte fails authentication.
  auto next = a_says("x");
  next[5] ^= 1;
  EXPECT_EQ(b_reads(next).error().kind, OstrelErrorKind::Decrypt);
}

TEST_F(Pair, JumpsOfAtMostTwoThousandAndEviction) {
  start();
  ASSERT_TRUE(b_reads(a_says("opening")));
  std::vector<Bytes> m;
  for (int i = 0; i < 2'002; ++i) m.push_back(a_says("n"));
  auto snapshot = b.clone();
  EXPECT_EQ(b_reads(m[2'001]).error().kind, OstrelErrorKind::TooFarInFuture);  // 2,001 ahead of index 1
  ASSERT_TRUE(b_reads(m[2'000]));
  EXPECT_EQ(b.current->skipped.size(), 2'000u);
  // One more skipped key drops the oldest (message 1 of the chain).
  b = snapshot.clone();
  ASSERT_TRUE(b_reads(m[2'000]));
  ASSERT_TRUE(b_reads(m[2'001]));
  auto m2003 = a_says("n");
  auto m2004 = a_says("n");
  ASSERT_TRUE(b_reads(m2004));  // skips 2,003 (2,001 + 1 = 2,002 was index), drops the oldest
  EXPECT_EQ(b.current->skipped.size(), 2'000u);
  EXPECT_FALSE(b_reads(m[0]));
  EXPECT_TRUE(b_reads(m2003));
}

TEST_F(Pair, NewRatchetKeyKeepsTheOldChainsSeeds) {
  start();
  ASSERT_TRUE(b_reads(a_says("opening")));  // message 0 of Alice's first chain
  auto m1 = a_says("one");
  auto m2 = a_says("two");
  ASSERT_TRUE(a_reads(b_says("turn")));
  auto next_chain = a_says("three");  // new ratchet key, previous counter 3
  EXPECT_EQ(parse_message(next_chain)->previous_counter, 3u);
  ASSERT_TRUE(b_reads(next_chain));
  EXPECT_EQ(b.current->skipped.size(), 2u);
  EXPECT_EQ(text_of(b_reads(m2)->plaintext), "two");
  EXPECT_EQ(text_of(b_reads(m1)->plaintext), "one");
}

TEST_F(Pair, SimultaneousInitiation) {
  start();
  ASSERT_TRUE(b.initiate(bob.identity, alice.bundle(true), bob.random));
  auto from_a = a_says("from alice");
  auto from_b = b_says("from bob");
  auto at_b = b_reads(from_a);
  ASSERT_TRUE(at_b);
  EXPECT_TRUE(at_b->new_session);
  EXPECT_EQ(b.archived.size(), 1u);
  ASSERT_TRUE(a_reads(from_b));
  EXPECT_EQ(a.archived.size(), 1u);
  // Replies under Bob's own initiator session (now archived) still decrypt and make it current.
  b.install(b.archived.front().clone());
  b.archived.pop_front();
  auto reply = a_says("reply");
  auto got = b_reads(reply);
  ASSERT_TRUE(got) << to_string(got.error());
  EXPECT_EQ(text_of(got->plaintext), "reply");
}

TEST_F(Pair, PreKeyFailuresLeaveTheRecordAlone) {
  start();
  auto first = a_says("hi");
  ASSERT_TRUE(b_reads(first));
  EXPECT_EQ(b_reads(first).error().kind, OstrelErrorKind::Duplicate);

  OstrelSessionRecord empty;
  EXPECT_EQ(empty.encrypt(Bytes(65'536, 0)).error().kind, OstrelErrorKind::TooLarge);
  EXPECT_EQ(empty.encrypt(Bytes(3, 0)).error().kind, OstrelErrorKind::NoSession);
  EXPECT_EQ(empty.decrypt(bob.identity, b_says("x"), bob, bob.random).error().kind, OstrelErrorKind::NoSession);

  auto bundle = bob.bundle(false);
  bundle.signed_pre_key_id = 9;
  bundle.signed_pre_key_signature = sign_signed_pre_key(bob.signing, 9, bob.signed_key.public_key);
  OstrelSessionRecord c;
  ASSERT_TRUE(c.initiate(alice.identity, bundle, alice.random));
  OstrelSessionRecord fresh;
  auto got = fresh.decrypt(bob.identity, *c.encrypt(bytes_of("x")), bob, bob.random);
  EXPECT_EQ(got.error(), OstrelError::with(OstrelErrorKind::UnknownSignedPreKey, 9));
  EXPECT_FALSE(fresh.current);
}

TEST(Pqxdh, BundleChecksComeBeforeAnyAgreement) {
  Device bob(2), alice(1);
  auto other_id = bob.bundle(true);
  other_id.signed_pre_key_signature = sign_signed_pre_key(bob.signing, 5, bob.signed_key.public_key);
  auto other_flag = bob.bundle(true);
  other_flag.last_resort = false;
  auto short_key = bob.bundle(true);
  short_key.pq_key.pop_back();
  short_key.pq_pre_key_signature = sign_pq_pre_key(bob.signing, 2, true, short_key.pq_key);
  Key32 identity{};
  identity[0] = 1;
  auto weak = bob.bundle(true);
  weak.signing_key = identity;
  struct Case { const char* name; PqxdhBundle bundle; OstrelError error; };
  const Case cases[] = {
      {"signed over another id", other_id, OstrelError::of(OstrelErrorKind::InvalidSignature)},
      {"other last-resort flag", other_flag, OstrelError::of(OstrelErrorKind::InvalidSignature)},
      {"short ML-KEM key", short_key, OstrelError::invalid_key("ML-KEM public key length")},
      {"weak signing key", weak, OstrelError::of(OstrelErrorKind::InvalidSignature)},
  };
  for (const auto& c : cases) {
    SeededRandom random(5);
    OstrelSessionRecord record;
    EXPECT_EQ(record.initiate(alice.identity, c.bundle, random).error(), c.error) << c.name;
    EXPECT_FALSE(record.current) << c.name;
  }
  // respond's own checks.
  PreKeyHeader header{alice.identity.public_key, alice.identity.public_key, 1, 2, std::nullopt, Bytes(1'500, 0)};
  EXPECT_EQ(respond({bob.identity, bob.signed_key, bob.pq, nullptr}, header).error(),
            OstrelError::malformed("ML-KEM ciphertext length"));
  header.kem_ciphertext.resize(1'568);
  EXPECT_EQ(respond({bob.identity, bob.signed_key, bob.pq, &bob.one_time.at(3)}, header).error(),
            OstrelError::malformed("one-time prekey mismatch"));
}

TEST(Messages, ParseTable) {
  auto message = [](std::initializer_list<std::uint8_t> head, std::size_t rest) {
    Bytes out(head);
    out.resize(out.size() + rest, 0);
    return out;
  };
  struct Case { const char* name; Bytes bytes; std::optional<OstrelError> error; };
  Bytes header_flag2 = message({0x41, 2}, 72);
  header_flag2.push_back(2);
  header_flag2.resize(header_flag2.size() + 2'000, 0);
  const Case cases[] = {
      {"empty", {}, OstrelError::malformed("truncated")},
      {"version only", {0x41}, OstrelError::malformed("truncated")},
      {"version 0x40", {0x40, 1}, OstrelError::with(OstrelErrorKind::UnsupportedVersion, 64)},
      {"type 3", {0x41, 3}, OstrelError::malformed("unknown message type")},
      {"ciphertext of 175", message({0x41, 1}, 40 + 175), OstrelError::malformed("ciphertext too short")},
      {"ciphertext of 176", message({0x41, 1}, 40 + 176), std::nullopt},
      {"header flag 2", header_flag2, OstrelError::malformed("flag byte")},
      {"header cut inside the ciphertext", message({0x41, 2}, 73 + 1'000), OstrelError::malformed("truncated")},
  };
  for (const auto& c : cases) {
    auto got = parse_message(c.bytes);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
}

TEST_F(Pair, RecordsSerialiseExactly) {
  OstrelSessionRecord empty;
  auto six = empty.serialize();
  EXPECT_EQ(std::string(six.text()), std::string("OSR1\0\0", 6));
  EXPECT_TRUE(OstrelSessionRecord::deserialize(six.view()));
  auto record = [](std::string_view s) { return OstrelSessionRecord::deserialize(bytes_of(s)); };
  EXPECT_EQ(record("OSR1").error(), OstrelError::malformed("truncated"));
  EXPECT_EQ(record("OSR").error(), OstrelError::malformed("truncated"));
  EXPECT_EQ(record(std::string("OSR1\x02", 5)).error(), OstrelError::malformed("flag byte"));
  EXPECT_EQ(record(std::string("OSR1\0\x0b", 6)).error(), OstrelError::malformed("too many archived states"));
  EXPECT_EQ(record(std::string("OSR1\0\0\0", 7)).error(), OstrelError::malformed("trailing bytes"));
  EXPECT_EQ(record(std::string("OSR2\0\0", 6)).error(), OstrelError::malformed("state magic"));
  EXPECT_EQ(record(std::string("OSR1\x01\x20", 6)).error(), OstrelError::malformed("unknown state flags"));
  std::string skipped_2001("OSR1\x01\x00", 6);
  skipped_2001 += std::string(32 * 5 + 4, '\0') + "\x07\xd1";
  EXPECT_EQ(record(skipped_2001).error(), OstrelError::malformed("too many skipped keys"));

  // Twelve installs: the last current, the ten before it archived, newest first.
  start();
  ASSERT_TRUE(b_reads(a_says("opening")));
  OstrelSessionRecord many;
  for (int i = 0; i < 12; ++i) {
    auto s = b.current->clone();
    s.previous_counter = static_cast<std::uint32_t>(i);
    many.install(std::move(s));
  }
  EXPECT_EQ(many.current->previous_counter, 11u);
  ASSERT_EQ(many.archived.size(), 10u);
  EXPECT_EQ(many.archived.front().previous_counter, 10u);
  EXPECT_EQ(many.archived.back().previous_counter, 1u);

  // A full record reads back and keeps decrypting as before.
  auto stored = many.serialize();
  auto back = OstrelSessionRecord::deserialize(stored.view());
  ASSERT_TRUE(back);
  auto again = back->serialize();
  EXPECT_TRUE(std::equal(stored.view().begin(), stored.view().end(), again.view().begin(), again.view().end()));
  auto pending = a.serialize();  // Alice still carries the pre-key header
  auto a_back = OstrelSessionRecord::deserialize(pending.view());
  ASSERT_TRUE(a_back);
  ASSERT_TRUE(a_back->current->pending_pre_key);
  a = std::move(*a_back);
  ASSERT_TRUE(b_reads(a_says("after reload")));
}

}  // namespace
}  // namespace ostrel::msg
