// Writing a session record leaves none of its keys in freed memory. The
// binary replaces the global allocator so that every block handed back
// while a record is written can be searched for the record's root key.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include <gtest/gtest.h>

#include "msg/signal/pqxdh.h"
#include "msg/signal/session.h"
#include "msg/signal/tests/seeded_random.h"

namespace {

std::atomic<bool> watching{false};
std::uint8_t watched[32];
std::atomic<int> found{0};

void look(void* block) {
  if (!block || !watching.load()) return;
  const auto* begin = static_cast<const std::uint8_t*>(block);
  const auto* end = begin + malloc_usable_size(block);
  if (std::search(begin, end, std::begin(watched), std::end(watched)) != end) ++found;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  look(p);
  std::free(p);
}

namespace ostrel::msg {
namespace {

using testing::SeededRandom;

// A peer's published keys, enough to start a session with it.
struct Peer : PreKeySource {
  SeededRandom random{7};
  SigningKey signing = SigningKey::from_seed(Bytes(32, 7));
  KeyPair identity = KeyPair::generate(random);
  KeyPair signed_key = KeyPair::generate(random);
  PqKeyPair pq = PqKeyPair::generate(random);

  PqxdhBundle bundle() const {
    PqxdhBundle b;
    b.pq_key = pq.public_key();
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
    return id == 1 ? std::optional(signed_key.clone()) : std::nullopt;
  }
  std::optional<Pq> pq_pre_key(std::uint32_t id) const override {
    return id == 2 ? std::optional(Pq{pq.clone(), true}) : std::nullopt;
  }
  std::optional<KeyPair> one_time_pre_key(std::uint32_t) const override { return std::nullopt; }
};

// Serialises `record` while watching freed blocks for its root key.
int copies_left_behind(const OstrelSessionRecord& record) {
  auto root = record.current->root_key.view();
  std::memcpy(watched, root.data(), sizeof watched);
  found = 0;
  watching = true;
  {
    auto bytes = record.serialize();
    watching = false;
    EXPECT_TRUE(OstrelSessionRecord::deserialize(bytes.view()));
  }
  return found.load();
}

TEST(SessionRecordWrite, LeavesNoKeyInFreedMemory) {
  SeededRandom random(3);
  Peer bob;
  KeyPair alice = KeyPair::generate(random);
  OstrelSessionRecord sender;
  ASSERT_TRUE(sender.initiate(alice, bob.bundle(), random));
  // A fresh session carries its pre-key header (over 1,600 bytes).
  EXPECT_EQ(copies_left_behind(sender), 0) << "pending pre-key header";

  // Skipped keys and archived states make the record larger still.
  OstrelSessionRecord receiver;
  std::vector<Bytes> sent;
  for (int i = 0; i < 12; ++i) sent.push_back(*sender.encrypt(Bytes{static_cast<std::uint8_t>(i)}));
  ASSERT_TRUE(receiver.decrypt(bob.identity, sent.back(), bob, bob.random));
  ASSERT_GE(receiver.current->skipped.size(), 10u);
  EXPECT_EQ(copies_left_behind(receiver), 0) << "skipped keys";
  ASSERT_TRUE(sender.initiate(alice, bob.bundle(), random));
  ASSERT_FALSE(sender.archived.empty());
  EXPECT_EQ(copies_left_behind(sender), 0) << "archived states";
}

}  // namespace
}  // namespace ostrel::msg
