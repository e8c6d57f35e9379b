// One sealed copy of a message for one receiving device (`Envelope`), and
// the plaintext record inside it (`Content`). The relay sees the envelope's
// addresses, never the content. The envelope signature covers everything
// before it; which content kinds are taken from whom is the client's rule.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "msg/proto/codec.h"
#include "msg/proto/ids.h"
#include "msg/proto/sig.h"

namespace ostrel::msg {

struct Envelope {
  static constexpr std::size_t kMaxPayload = 98'304;

  Id16 id{};
  DeviceAddress from;
  DeviceAddress to;
  std::uint64_t sent_ms = 0;
  Bytes payload;
  Sig64 signature{};

  static Envelope seal(const SigningKey& key, const Id16& id, DeviceAddress from, DeviceAddress to,
                       std::uint64_t sent_ms, Bytes payload);
  bool verify(ByteView signing_key) const;

  void put_unsigned(Writer& writer) const;
  static Decoded<Envelope> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Envelope&) const = default;
};

enum class ReceiptKind : std::uint8_t { Delivered = 0, Read = 1 };
enum class ContactDecision : std::uint8_t { Accept = 0, Block = 1, Unblock = 2, DeleteRequest = 3 };

struct TextContent {
  std::string text;
  bool operator==(const TextContent&) const = default;
};
struct SentSyncContent {
  Handle recipient;
  std::string text;
  bool operator==(const SentSyncContent&) const = default;
};
struct ReceiptContent {
  ReceiptKind kind = ReceiptKind::Delivered;
  std::vector<Id16> ids;
  bool operator==(const ReceiptContent&) const = default;
};
struct ContactSyncContent {
  Handle contact;
  ContactDecision decision = ContactDecision::Accept;
  bool operator==(const ContactSyncContent&) const = default;
};
struct AgentContent {
  std::uint8_t schema = 1;
  Bytes payload;
  bool operator==(const AgentContent&) const = default;
};

struct Content {
  static constexpr std::size_t kMaxText = 16'384;
  static constexpr std::size_t kMaxReceiptIds = 100;
  static constexpr std::size_t kMaxAgentPayload = 16'384;

  using Body = std::variant<TextContent, SentSyncContent, ReceiptContent, ContactSyncContent, AgentContent>;

  Id16 message_id{};
  std::uint64_t sent_ms = 0;
  Body body;

  static Decoded<Content> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Content&) const = default;
};

}  // namespace ostrel::msg
