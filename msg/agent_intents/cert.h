// Agent certificates and revocations, both signed by the account's identity
// key. A certificate binds an agent key to the account's handle, names the
// intent categories the agent may send and the contacts it may address
// (every contact, or those whose salted tag it lists), and is usable for at
// most 30 days. A revocation withdraws every certificate of the handle whose
// serial lies below its floor. Decoders check the format only; `verify`
// checks signatures, keys and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msg/agent_intents/schema.h"
#include "msg/proto/codec.h"
#include "msg/proto/ids.h"
#include "msg/proto/sig.h"

namespace ostrel::msg::agent_intents {

inline constexpr std::string_view kCertLabel = "OstrelMsg-v1/AgentCert";
inline constexpr std::string_view kRevocationLabel = "OstrelMsg-v1/AgentRevocation";
inline constexpr std::string_view kScopeLabel = "OstrelMsg-v1/AgentScope";

inline constexpr std::uint64_t kMaxCertLifetimeMs = 2'592'000'000;  // 30 days
inline constexpr std::uint64_t kClockSkewMs = 300'000;

enum class CertError : std::uint8_t {
  WrongOwner, UnknownAccountKey, AccountKeyMismatch, BadSignature, NotYetValid, Expired, LifetimeTooLong, Revoked,
  Structure,
};
std::string_view to_string(CertError error);

struct ContactScope {
  static constexpr std::size_t kMaxTags = 256;

  bool listed = false;  // false: every contact
  Id16 salt{};
  std::vector<Id16> tags;  // strictly ascending

  static ContactScope any() { return {}; }
  static Decoded<ContactScope> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const ContactScope&) const = default;
};

// The first 16 bytes of SHA-256 over the scope label, 0x00, the salt and the
// handle's canonical text.
Id16 scope_tag(const Id16& salt, const Handle& handle);

struct AgentCertificate {
  Handle handle;
  Key32 account_key{};
  Key32 agent_key{};
  std::uint64_t serial = 0;
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  std::uint16_t allowed_intents = 0;
  ContactScope scope;
  Sig64 signature{};

  static std::expected<AgentCertificate, CertError> issue(const SigningKey& account, Handle handle,
                                                          const Key32& agent_key, std::uint64_t serial,
                                                          std::uint64_t issued_at_ms, std::uint64_t lifetime_ms,
                                                          const std::vector<IntentCategory>& categories,
                                                          ContactScope scope);
  std::expected<void, CertError> verify(const Handle& sender, const std::optional<Key32>& pinned,
                                        std::uint64_t now_ms, std::uint64_t floor) const;
  bool allows(IntentCategory category) const { return (allowed_intents >> static_cast<unsigned>(category)) & 1; }
  bool allows_contact(const Handle& contact) const;
  // "alice's Ostrel agent".
  std::string label() const;

  void put_unsigned(Writer& writer) const;
  Bytes signed_bytes() const;
  static Decoded<AgentCertificate> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const AgentCertificate&) const = default;
};

struct AgentRevocation {
  Handle handle;
  Key32 account_key{};
  std::uint64_t min_serial = 0;
  std::uint64_t stamp = 0;
  Sig64 signature{};

  // The issuing side, for peers and tests: this program never revokes.
  static AgentRevocation issue(const SigningKey& account, Handle handle, std::uint64_t min_serial,
                               std::uint64_t stamp);
  std::expected<void, CertError> verify(const Handle& sender, const std::optional<Key32>& pinned) const;

  void put_unsigned(Writer& writer) const;
  static Decoded<AgentRevocation> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const AgentRevocation&) const = default;
};

}  // namespace ostrel::msg::agent_intents
