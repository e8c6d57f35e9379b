// Prints, as one JSON object, everything an outside implementation needs to
// open our first message of a new session: the responder's private keys, the
// initiator's identity key and random draws, the message and its text; once
// with and once without a one-time pre-key. check.test.mjs opens it with
// Node.js crypto and @noble/post-quantum.
#include <cstdio>
#include <string>

#include "core/crypto.h"
#include "msg/chat/keys.h"
#include "msg/signal/pqxdh.h"
#include "msg/signal/tests/seeded_random.h"

using namespace ostrel;
using namespace ostrel::msg;

namespace {

// Records every draw, so the checker can redo the initiator's steps.
class Recording final : public RandomSource {
 public:
  explicit Recording(std::uint32_t seed) : inner_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    inner_.fill(out);
    drawn.insert(drawn.end(), out.begin(), out.end());
  }
  Bytes drawn;

 private:
  testing::SeededRandom inner_;
};

std::string hex(ByteView b) { return to_hex(b); }

std::string one_case(bool with_one_time, std::uint32_t seed) {
  testing::SeededRandom bob_random(seed);
  auto bob_device = SigningKey::from_seed(Bytes(32, 2));
  auto bob_identity = KeyPair::generate(bob_random);
  auto [state, upload] = PreKeyState::generate(bob_device, 1, 0, bob_random);
  DeviceCert cert = DeviceCert::issue(SigningKey::from_seed(Bytes(32, 1)), *Handle::parse("bob@x.org"), 1,
                                      bob_identity.public_key, bob_device.public_key(), 1, 1, std::nullopt);
  PreKeyBundle bundle{{*Handle::parse("bob@x.org"), 1}, *upload.signed_pre_key, *upload.last_resort,
                      with_one_time ? std::optional(upload.one_time[0]) : std::nullopt};
  testing::SeededRandom alice_keys(seed + 100);
  auto alice_identity = KeyPair::generate(alice_keys);
  Recording alice_random(seed + 200);
  OstrelSessionRecord record;
  if (!record.initiate(alice_identity, to_pqxdh(bundle, cert), alice_random)) std::abort();
  std::string text = with_one_time ? "hello from the cross-check, with a one-time key"
                                   : "hello from the cross-check";
  auto message = record.encrypt(Bytes(text.begin(), text.end()));
  if (!message) std::abort();
  auto otk = state.one_time_pre_key(upload.one_time[0].id);
  std::string out = "{";
  out += "\"bob_identity\":\"" + hex(bob_identity.private_key.bytes()) + "\",";
  out += "\"bob_identity_public\":\"" + hex(bob_identity.public_key) + "\",";
  out += "\"bob_signed\":\"" + hex(state.signed_key.key.private_key.bytes()) + "\",";
  out += "\"bob_one_time\":\"" + (with_one_time ? hex(otk->private_key.bytes()) : std::string()) + "\",";
  out += "\"bob_pq_seed\":\"" + hex(state.pq.key.seed()) + "\",";
  out += "\"bob_pq_public\":\"" + hex(state.pq.key.public_key()) + "\",";
  out += "\"alice_identity\":\"" + hex(alice_identity.private_key.bytes()) + "\",";
  out += "\"alice_draws\":\"" + hex(alice_random.drawn) + "\",";
  out += "\"message\":\"" + hex(*message) + "\",";
  out += "\"text\":\"" + text + "\"}";
  return out;
}

}  // namespace

int main() {
  std::printf("{\"with_one_time\":%s,\"without_one_time\":%s}\n", one_case(true, 11).c_str(), one_case(false, 12).c_str());
  return 0;
}
