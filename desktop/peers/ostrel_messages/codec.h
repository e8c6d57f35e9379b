// The bytes of every record the messaging service keeps in its sealed
// store: which kind each record is and how its plaintext is laid out. The
// store only ever sees sealed byte strings; a record that does not decode is
// absent to its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "msg/chat/keys.h"
#include "msg/chat/store.h"
#include "msg/proto/codec.h"

namespace ostrel::ostrel_messages {

using msg::Decoded;
using msg::Id16;

inline constexpr std::uint8_t KIND_PREKEYS = 1;
inline constexpr std::uint8_t KIND_SESSION = 2;
inline constexpr std::uint8_t KIND_PINNED = 3;
inline constexpr std::uint8_t KIND_OUTGOING = 4;
inline constexpr std::uint8_t KIND_SEEN = 5;
inline constexpr std::uint8_t KIND_CONTACT = 6;
inline constexpr std::uint8_t KIND_HELD = 7;
inline constexpr std::uint8_t KIND_SETTINGS = 8;
inline constexpr std::uint8_t KIND_HISTORY = 9;
inline constexpr std::uint8_t KIND_NAMED = 10;
// An envelope waiting for the owner to check its sender's new account key:
// its encoding, by envelope id, grouped by sender handle.
inline constexpr std::uint8_t KIND_AWAITING = 11;

// Limits the decoders accept; a writer never stores a record beyond them.
inline constexpr std::size_t kMaxCopies = 64;
inline constexpr std::size_t kMaxPreKeys = 4'096;
inline constexpr std::size_t kMaxEnvelope = 262'144;
inline constexpr std::size_t kMaxReason = 4'096;
inline constexpr std::size_t kMaxText = 65'536;
inline constexpr std::size_t kMaxRelayUrl = 512;

// One message of a conversation as the service shows it.
struct HistoryEntry {
  Id16 id{};
  std::string peer;
  bool outgoing = false;
  std::int64_t at = 0;
  std::string text;
  std::optional<std::string> agent_label;
  bool read = false;
  bool seen = false;

  bool operator==(const HistoryEntry&) const = default;
};

// The owner's handle and home relay address, named record "config".
struct ServiceConfig {
  msg::Handle handle;
  std::string relay_url;
};

// Whether a record fits the limits its decoder accepts.
bool fits(const msg::OutgoingMessage& message);
bool fits(const msg::PreKeyState& state);
bool fits(const HistoryEntry& entry);
bool fits(const msg::HeldMessage& message);

SecretBytes encode_prekeys(const msg::PreKeyState& state);
Decoded<msg::PreKeyState> decode_prekeys(ByteView plaintext);

Bytes encode_outgoing(const msg::OutgoingMessage& message);
Decoded<msg::OutgoingMessage> decode_outgoing(ByteView plaintext);

Bytes encode_contact(const msg::ContactRecord& record);
Decoded<msg::ContactRecord> decode_contact(ByteView plaintext);

Bytes encode_held(const msg::HeldMessage& message);
Decoded<msg::HeldMessage> decode_held(ByteView plaintext);

Bytes encode_settings(const msg::ContactSettings& settings);
Decoded<msg::ContactSettings> decode_settings(ByteView plaintext);

Bytes encode_history(const HistoryEntry& entry);
Decoded<HistoryEntry> decode_history(ByteView plaintext);

Bytes encode_config(const ServiceConfig& config);
Decoded<ServiceConfig> decode_config(ByteView plaintext);

SecretBytes encode_identity(const msg::LocalIdentity& identity);
Decoded<msg::LocalIdentity> decode_identity(ByteView plaintext);

Decoded<msg::KeyPair> get_key_pair(msg::Reader& reader);
Decoded<msg::PqKeyPair> get_pq_pair(msg::Reader& reader);
Decoded<msg::SigningKey> get_signing_key(msg::Reader& reader);

}  // namespace ostrel::ostrel_messages
