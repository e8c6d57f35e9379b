#include "msg/chat/keys.h"

#include <gtest/gtest.h>

#include "msg/signal/pqxdh.h"
#include "msg/signal/tests/seeded_random.h"

namespace ostrel::msg {
namespace {

SigningKey device_key() { return SigningKey::from_seed(Bytes(32, 8)); }

TEST(PreKeyState, FirstBatchIdsAndSignatures) {
  testing::SeededRandom random(3);
  auto key = device_key();
  auto [state, upload] = PreKeyState::generate(key, 50, 10, random);
  EXPECT_EQ(state.signed_key.id, 1u);
  EXPECT_EQ(state.pq.id, 2u);
  EXPECT_EQ(state.one_time.begin()->first, 3u);
  EXPECT_EQ(state.one_time.rbegin()->first, 52u);
  EXPECT_EQ(state.pq_one_time.begin()->first, 53u);
  EXPECT_EQ(state.pq_one_time.rbegin()->first, 62u);
  EXPECT_EQ(state.next_id, 63u);
  ASSERT_TRUE(upload.signed_pre_key && upload.last_resort);
  EXPECT_EQ(upload.one_time.size(), 50u);
  EXPECT_EQ(upload.pq_one_time.size(), 10u);
  EXPECT_TRUE(upload.last_resort->last_resort);
  // The two signatures verify as a peer checks them.
  PqxdhBundle bundle{upload.last_resort->public_key, std::nullopt, {}, key.public_key(),
                     upload.signed_pre_key->public_key, upload.signed_pre_key->signature,
                     upload.last_resort->signature, 1, 2, true};
  EXPECT_TRUE(bundle.verify());
  auto& pq53 = upload.pq_one_time.front();
  EXPECT_TRUE(verify_ed25519(key.public_key(), pq_pre_key_message(53, false, pq53.public_key), pq53.signature));
}

TEST(PreKeyState, LookupsAndConsumption) {
  testing::SeededRandom random(4);
  auto key = device_key();
  auto [state, upload] = PreKeyState::generate(key, 50, 10, random);
  EXPECT_TRUE(state.pq_pre_key(2)->last_resort);
  EXPECT_FALSE(state.pq_pre_key(53)->last_resort);
  EXPECT_FALSE(state.pq_pre_key(3));
  EXPECT_FALSE(state.signed_pre_key(7));
  state.previous_signed = IdKeyPair{7, KeyPair::generate(random)};
  EXPECT_EQ(state.signed_pre_key(7)->public_key, state.previous_signed->key.public_key);

  auto none = state.generate_one_time(key, 0, 0, random);
  EXPECT_EQ(to_bytes(none), Bytes(6, 0));
  EXPECT_EQ(state.next_id, 63u);

  state.consume(3, 53);
  EXPECT_FALSE(state.one_time_pre_key(3));
  EXPECT_FALSE(state.pq_pre_key(53));
  state.consume(3, 53);
  EXPECT_EQ(state.one_time.size(), 49u);
  state.consume(std::nullopt, 2);
  EXPECT_TRUE(state.pq_pre_key(2));
}

TEST(PreKeyState, AnswersASessionAPeerStarted) {
  testing::SeededRandom random(5);
  auto bob_key = device_key();
  auto bob_identity = KeyPair::generate(random);
  auto [state, upload] = PreKeyState::generate(bob_key, 2, 1, random);
  PreKeyBundle published{{*Handle::parse("bob@x.org"), 1}, *upload.signed_pre_key, upload.pq_one_time[0],
                         upload.one_time[0]};
  DeviceCert cert = DeviceCert::issue(SigningKey::from_seed(Bytes(32, 1)), *Handle::parse("bob@x.org"), 1,
                                      bob_identity.public_key, bob_key.public_key(), 1, 1, std::nullopt);
  auto alice = KeyPair::generate(random);
  OstrelSessionRecord a, b;
  ASSERT_TRUE(a.initiate(alice, to_pqxdh(published, cert), random));
  Bytes text = {'h', 'i'};
  auto got = b.decrypt(bob_identity, *a.encrypt(text), state, random);
  ASSERT_TRUE(got) << to_string(got.error());
  EXPECT_EQ(got->one_time_pre_key, upload.one_time[0].id);
  EXPECT_EQ(got->pq_one_time_pre_key, upload.pq_one_time[0].id);
  state.consume(got->one_time_pre_key, got->pq_one_time_pre_key);
  EXPECT_EQ(state.one_time.size(), 1u);
  EXPECT_TRUE(state.pq_one_time.empty());
}

}  // namespace
}  // namespace ostrel::msg
