// The device's long-lived secrets: its local identity (address, account and
// device keys, X25519 identity, certificate) and its pre-key state (the
// private halves of what it published), which answers the sessions peers
// start. All pre-keys share one id space; secrets are wiped when dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "msg/proto/certs.h"
#include "msg/proto/prekeys.h"
#include "msg/signal/session.h"

namespace ostrel::msg {

struct LocalIdentity {
  DeviceAddress address;
  std::optional<SigningKey> account_signing_key;
  Key32 account_public{};
  SigningKey device_key;
  KeyPair identity;
  DeviceCert cert;

  LocalIdentity clone() const;
};

struct IdKeyPair {
  std::uint32_t id = 0;
  KeyPair key;
};
struct IdPqKeyPair {
  std::uint32_t id = 0;
  PqKeyPair key;
};

class PreKeyState final : public PreKeySource {
 public:
  struct Generated;
  // Signed pre-key 1, last-resort PQ pre-key 2, then the one-time batch.
  PreKeyState(IdKeyPair signed_key, IdPqKeyPair pq, std::uint32_t next_id)
      : signed_key(std::move(signed_key)), pq(std::move(pq)), next_id(next_id) {}

  static Generated generate(const SigningKey& device_key, std::size_t one_time, std::size_t pq_one_time,
                            RandomSource& random);
  // New one-time keys with consecutive ids, X25519 first; the upload holds only them.
  PreKeyUpload generate_one_time(const SigningKey& device_key, std::size_t one_time, std::size_t pq_one_time,
                                 RandomSource& random);
  void consume(std::optional<std::uint32_t> one_time, std::optional<std::uint32_t> pq_one_time);
  PreKeyState clone() const;

  std::optional<KeyPair> signed_pre_key(std::uint32_t id) const override;
  std::optional<Pq> pq_pre_key(std::uint32_t id) const override;
  std::optional<KeyPair> one_time_pre_key(std::uint32_t id) const override;

  IdKeyPair signed_key;
  std::optional<IdKeyPair> previous_signed;
  IdPqKeyPair pq;
  std::map<std::uint32_t, KeyPair> one_time;
  std::map<std::uint32_t, PqKeyPair> pq_one_time;
  std::uint32_t next_id = 0;
};

struct PreKeyState::Generated {
  PreKeyState state;
  PreKeyUpload upload;
};

}  // namespace ostrel::msg
