// The post-quantum pre-key handshake: three or four X25519 agreements and
// one ML-KEM-1024 encapsulation combined by HKDF into the session's first
// key. The initiator checks both pre-key signatures before any agreement.
#pragma once

#include <cstdint>
#include <optional>

#include "msg/proto/certs.h"
#include "msg/proto/prekeys.h"
#include "msg/proto/sig.h"
#include "msg/signal/keys.h"
#include "msg/signal/session.h"

namespace ostrel::msg {

struct PqxdhBundle {
  Bytes pq_key;
  std::optional<OneTimePreKey> one_time;
  Key32 identity_key{};
  Key32 signing_key{};
  Key32 signed_pre_key{};
  Sig64 signed_pre_key_signature{};
  Sig64 pq_pre_key_signature{};
  std::uint32_t signed_pre_key_id = 0;
  std::uint32_t pq_pre_key_id = 0;
  bool last_resort = false;

  Ostrel<void> verify() const;
};

// The bundle and the certificate of its device (from the verified list).
PqxdhBundle to_pqxdh(const PreKeyBundle& bundle, const DeviceCert& cert);

Sig64 sign_signed_pre_key(const SigningKey& key, std::uint32_t id, const Key32& public_key);
Bytes pq_pre_key_message(std::uint32_t id, bool last_resort, ByteView key);
Sig64 sign_pq_pre_key(const SigningKey& key, std::uint32_t id, bool last_resort, ByteView public_key);

// HKDF over 32 bytes 0xFF, the agreements in order and the KEM secret.
Secret<32> shared_key(std::span<const Secret<32>* const> dh, const Secret<32>& kem);

struct ResponderKeys {
  const KeyPair& identity;
  const KeyPair& signed_pre_key;
  const PqKeyPair& pq_pre_key;
  const KeyPair* one_time_pre_key = nullptr;
};
Ostrel<OstrelSession> respond(const ResponderKeys& keys, const PreKeyHeader& header);

// The initiator's steps: a session that carries `header` until answered.
Ostrel<OstrelSession> initiate_session(const KeyPair& identity, const PqxdhBundle& bundle, RandomSource& random);

}  // namespace ostrel::msg
