// The envelope of one intent and how it travels. An `IntentMessage` is the
// header, the typed payload and an optional note from a person; a
// `SignedIntent` adds the sender agent's certificate and the agent key's
// signature over the message's encoding; an `AgentBody` is the whole agent
// payload of a peer-messaging content (a signed intent or a revocation).
// The table of the 22 intent kinds fixes each kind's category, parent rule,
// maximum lifetime and whether it may go out under an automatic rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "msg/agent_intents/cert.h"
#include "msg/agent_intents/schema.h"

namespace ostrel::msg::agent_intents {

inline constexpr std::string_view kIntentLabel = "OstrelMsg-v1/AgentIntent";
inline constexpr std::uint64_t kHours48Ms = 172'800'000;
inline constexpr std::uint64_t kDays7Ms = 604'800'000;
inline constexpr std::uint8_t kMaxRound = 4;
inline constexpr std::size_t kMaxNoteChars = 280;

enum class ParentRule : std::uint8_t { Never, Always, Either };

struct KindInfo {
  std::string_view name;
  std::optional<IntentCategory> category;  // none for the control kinds
  ParentRule parent;
  std::uint64_t max_lifetime_ms;
  bool auto_allowed;
  bool final;  // ends its thread
};

// The row of a kind; `final` for "intro_reply" holds for a refusal only, so
// ask `is_final` of a payload.
const KindInfo& kind_info(IntentKind kind);
bool is_final(const Payload& payload);

struct Approval {
  bool automatic = false;  // false: the owner approved it
  std::uint32_t rule = 0;

  static Approval owner() { return {}; }
  static Approval auto_rule(std::uint32_t rule) { return {true, rule}; }
  static Decoded<Approval> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Approval&) const = default;
};

struct IntentMessage {
  Id16 id{};
  Id16 thread{};
  std::optional<Id16> parent;
  std::uint8_t round = 1;
  Handle from;
  Handle to;
  std::uint64_t created_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  Approval approval;
  Payload payload;
  std::optional<std::string> note;

  IntentKind kind() const { return payload.kind(); }
  const KindInfo& info() const { return kind_info(kind()); }
  Check validate() const;

  static Decoded<IntentMessage> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const IntentMessage&) const = default;
};

struct SignedIntent {
  AgentCertificate cert;
  IntentMessage intent;
  Sig64 signature{};

  static SignedIntent sign(AgentCertificate cert, const SigningKey& agent_key, IntentMessage intent);
  bool signature_ok() const;

  static Decoded<SignedIntent> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const SignedIntent&) const = default;
};

struct AgentBody {
  std::variant<SignedIntent, AgentRevocation> value;

  static Decoded<AgentBody> get(Reader& reader);
  void put(Writer& writer) const;
  static Decoded<AgentBody> from_bytes(ByteView bytes) { return msg::from_bytes<AgentBody>(bytes); }
  Bytes to_bytes() const { return msg::to_bytes(*this); }
  bool operator==(const AgentBody&) const = default;
};

}  // namespace ostrel::msg::agent_intents
