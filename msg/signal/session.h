// The ratchet session with one peer device and the record that keeps it
// with up to ten earlier sessions. Every operation works on a copy and
// changes nothing on failure, so a forged or damaged message costs only the
// time to refuse it. The stored form ("OSR1") holds every secret of the
// record and is only ever kept sealed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "msg/proto/certs.h"
#include "msg/proto/prekeys.h"
#include "msg/signal/kdf.h"
#include "msg/signal/keys.h"

namespace ostrel::msg {

inline constexpr std::uint8_t kMessageVersion = 0x41;
inline constexpr std::size_t kMaxSkipped = 2'000;
inline constexpr std::size_t kMaxArchived = 10;
inline constexpr std::size_t kMinCiphertext = kMinPadded + kTagBytes;

struct PreKeyHeader {
  Key32 identity_key{};
  Key32 base_key{};
  std::uint32_t signed_pre_key_id = 0;
  std::uint32_t pq_pre_key_id = 0;
  std::optional<std::uint32_t> one_time_pre_key_id;
  Bytes kem_ciphertext;  // 1,568 bytes

  std::size_t wire_size() const { return 32 + 32 + 4 + 4 + 1 + (one_time_pre_key_id ? 4 : 0) + kMlKemCiphertextBytes; }
  bool operator==(const PreKeyHeader&) const = default;
};
void put_pre_key_header(Writer& writer, const PreKeyHeader& header);
Ostrel<PreKeyHeader> read_pre_key_header(Reader& reader);

struct SkippedKey {
  Key32 ratchet_key{};
  std::uint32_t index = 0;
  Secret<32> message_key;
};

struct OstrelSession {
  std::deque<SkippedKey> skipped;
  std::optional<PreKeyHeader> pending_pre_key;
  std::optional<ChainKey> sending;
  std::optional<ChainKey> receiving;
  Key32 local_identity{};
  Key32 remote_identity{};
  Key32 base_key{};
  Secret<32> root_key;
  KeyPair ratchet;
  std::uint32_t previous_counter = 0;
  bool initiator = false;
  std::optional<Key32> remote_ratchet;

  OstrelSession clone() const;
};

struct ParsedMessage {
  std::optional<PreKeyHeader> pre_key;
  Key32 ratchet_key{};
  std::uint32_t previous_counter = 0;
  std::uint32_t counter = 0;
  ByteView header_bytes;
  ByteView ciphertext;
};

Ostrel<OstrelSession> new_initiator(const Key32& local_identity, const Key32& remote_identity, const Secret<32>& sk,
                                    KeyPair ratchet, const Key32& signed_pre_key, PreKeyHeader header);
Bytes ad(const OstrelSession& session);
Ostrel<ParsedMessage> parse_message(ByteView message);
// The encryption step on `session` (advanced in place on success).
Ostrel<Bytes> encrypt_step(OstrelSession& session, ByteView padded);
struct DecryptStep {
  SecretBytes plaintext;
  OstrelSession session;
};
Ostrel<DecryptStep> try_decrypt(const OstrelSession& session, const ParsedMessage& message, RandomSource& random);
Ostrel<void> skip_until(OstrelSession& session, std::uint32_t target);

void put_state(Writer& writer, const OstrelSession& session);
Ostrel<OstrelSession> read_state(Reader& reader);

// This device's pre-keys by the ids a pre-key header names.
class PreKeySource {
 public:
  virtual ~PreKeySource() = default;
  virtual std::optional<KeyPair> signed_pre_key(std::uint32_t id) const = 0;
  struct Pq {
    PqKeyPair key;
    bool last_resort;
  };
  virtual std::optional<Pq> pq_pre_key(std::uint32_t id) const = 0;
  virtual std::optional<KeyPair> one_time_pre_key(std::uint32_t id) const = 0;
};

struct Decrypted {
  SecretBytes plaintext;
  std::optional<std::uint32_t> one_time_pre_key;
  std::optional<std::uint32_t> pq_one_time_pre_key;
  Key32 remote_identity{};
  bool new_session = false;
};

struct PqxdhBundle;

struct OstrelSessionRecord {
  std::optional<OstrelSession> current;
  std::deque<OstrelSession> archived;  // newest first

  Ostrel<void> initiate(const KeyPair& identity, const PqxdhBundle& bundle, RandomSource& random);
  Ostrel<Bytes> encrypt(ByteView plaintext);
  Ostrel<Decrypted> decrypt(const KeyPair& identity, ByteView message, const PreKeySource& pre_keys,
                            RandomSource& random);
  void install(OstrelSession session);

  SecretBytes serialize() const;
  static Ostrel<OstrelSessionRecord> deserialize(ByteView bytes);
  OstrelSessionRecord clone() const;
};

}  // namespace ostrel::msg
