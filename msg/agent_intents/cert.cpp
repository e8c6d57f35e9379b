#include "msg/agent_intents/cert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/crypto.h"

namespace ostrel::msg::agent_intents {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint16_t kAllCategories = 127;

bool valid_structure(std::uint16_t allowed, const Key32& account, const Key32& agent) {
  return allowed >= 1 && allowed <= kAllCategories && agent != account;
}

// The start both signed records share: version 1, the handle, the account key.
struct Signer {
  Handle handle;
  Key32 account_key;
};

Decoded<Signer> get_signer(Reader& reader) {
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::version(*version));
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto account = reader.array<32>();
  if (!account) return std::unexpected(account.error());
  return Signer{std::move(*handle), *account};
}

}  // namespace

std::string_view to_string(CertError error) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "WrongOwner", "UnknownAccountKey", "AccountKeyMismatch", "BadSignature", "NotYetValid",
      "Expired",    "LifetimeTooLong",   "Revoked",            "Structure"};
  return kNames[static_cast<std::size_t>(error)];
}

Id16 scope_tag(const Id16& salt, const Handle& handle) {
  Bytes input = sig::framed(kScopeLabel, salt);
  input.insert(input.end(), handle.text().begin(), handle.text().end());
  auto digest = crypto::sha256(input);
  Id16 tag;
  std::memcpy(tag.data(), digest.data(), tag.size());
  return tag;
}

Decoded<ContactScope> ContactScope::get(Reader& reader) {
  auto tag = reader.u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 1) return ContactScope::any();
  if (*tag != 2) return std::unexpected(DecodeError::tag(*tag));
  auto salt = reader.array<16>();
  if (!salt) return std::unexpected(salt.error());
  auto tags = reader.list<Id16>(kMaxTags, "scope contacts", [](Reader& r) { return r.array<16>(); });
  if (!tags) return std::unexpected(tags.error());
  if (tags->empty()) return std::unexpected(DecodeError::invalid("scope order"));
  for (std::size_t i = 1; i < tags->size(); ++i) {
    if (!((*tags)[i - 1] < (*tags)[i])) return std::unexpected(DecodeError::invalid("scope order"));
  }
  return ContactScope{true, *salt, std::move(*tags)};
}

void ContactScope::put(Writer& writer) const {
  if (!listed) {
    writer.u8(1);
    return;
  }
  writer.u8(2);
  writer.raw(salt);
  writer.count(tags.size());
  for (const auto& tag : tags) writer.raw(tag);
}

std::expected<AgentCertificate, CertError> AgentCertificate::issue(
    const SigningKey& account, Handle handle, const Key32& agent_key, std::uint64_t serial,
    std::uint64_t issued_at_ms, std::uint64_t lifetime_ms, const std::vector<IntentCategory>& categories,
    ContactScope scope) {
  if (lifetime_ms == 0 || lifetime_ms > kMaxCertLifetimeMs) return std::unexpected(CertError::LifetimeTooLong);
  std::uint16_t allowed = 0;
  for (auto category : categories) allowed |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(category));
  if (allowed == 0 || agent_key == account.public_key()) return std::unexpected(CertError::Structure);
  if (issued_at_ms > UINT64_MAX - lifetime_ms) return std::unexpected(CertError::LifetimeTooLong);
  AgentCertificate cert{std::move(handle), account.public_key(), agent_key, serial, issued_at_ms,
                        issued_at_ms + lifetime_ms, allowed, std::move(scope), {}};
  cert.signature = sig::sign(account, kCertLabel, cert.signed_bytes());
  return cert;
}

std::expected<void, CertError> AgentCertificate::verify(const Handle& sender, const std::optional<Key32>& pinned,
                                                        std::uint64_t now_ms, std::uint64_t floor) const {
  if (handle != sender) return std::unexpected(CertError::WrongOwner);
  if (!pinned) return std::unexpected(CertError::UnknownAccountKey);
  if (account_key != *pinned) return std::unexpected(CertError::AccountKeyMismatch);
  if (!valid_structure(allowed_intents, account_key, agent_key)) return std::unexpected(CertError::Structure);
  if (!sig::verify(account_key, kCertLabel, signed_bytes(), signature)) return std::unexpected(CertError::BadSignature);
  if (expires_at_ms <= issued_at_ms || expires_at_ms - issued_at_ms > kMaxCertLifetimeMs) {
    return std::unexpected(CertError::LifetimeTooLong);
  }
  const std::uint64_t latest_start = now_ms > UINT64_MAX - kClockSkewMs ? UINT64_MAX : now_ms + kClockSkewMs;
  if (issued_at_ms > latest_start) return std::unexpected(CertError::NotYetValid);
  if (now_ms >= expires_at_ms) return std::unexpected(CertError::Expired);
  if (serial < floor) return std::unexpected(CertError::Revoked);
  return {};
}

bool AgentCertificate::allows_contact(const Handle& contact) const {
  if (!scope.listed) return true;
  return std::binary_search(scope.tags.begin(), scope.tags.end(), scope_tag(scope.salt, contact));
}

std::string AgentCertificate::label() const { return std::string(handle.local()) + "'s Ostrel agent"; }

void AgentCertificate::put_unsigned(Writer& writer) const {
  writer.u8(kVersion);
  handle.put(writer);
  writer.raw(account_key);
  writer.raw(agent_key);
  writer.u64(serial);
  writer.u64(issued_at_ms);
  writer.u64(expires_at_ms);
  writer.u16(allowed_intents);
  scope.put(writer);
}

Bytes AgentCertificate::signed_bytes() const {
  Writer writer;
  put_unsigned(writer);
  return writer.take();
}

Decoded<AgentCertificate> AgentCertificate::get(Reader& reader) {
  auto signer = get_signer(reader);
  if (!signer) return std::unexpected(signer.error());
  auto agent = reader.array<32>();
  if (!agent) return std::unexpected(agent.error());
  auto serial = reader.u64();
  if (!serial) return std::unexpected(serial.error());
  auto issued = reader.u64();
  if (!issued) return std::unexpected(issued.error());
  auto expires = reader.u64();
  if (!expires) return std::unexpected(expires.error());
  auto allowed = reader.u16();
  if (!allowed) return std::unexpected(allowed.error());
  auto scope = ContactScope::get(reader);
  if (!scope) return std::unexpected(scope.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  if (*allowed < 1 || *allowed > kAllCategories) return std::unexpected(DecodeError::invalid("allowed intents"));
  return AgentCertificate{std::move(signer->handle), signer->account_key, *agent, *serial, *issued, *expires, *allowed,
                          std::move(*scope), *signature};
}

void AgentCertificate::put(Writer& writer) const {
  put_unsigned(writer);
  writer.raw(signature);
}

AgentRevocation AgentRevocation::issue(const SigningKey& account, Handle handle, std::uint64_t min_serial,
                                       std::uint64_t stamp) {
  AgentRevocation out{std::move(handle), account.public_key(), min_serial, stamp, {}};
  Writer writer;
  out.put_unsigned(writer);
  out.signature = sig::sign(account, kRevocationLabel, writer.data());
  return out;
}

std::expected<void, CertError> AgentRevocation::verify(const Handle& sender,
                                                       const std::optional<Key32>& pinned) const {
  if (handle != sender) return std::unexpected(CertError::WrongOwner);
  if (!pinned) return std::unexpected(CertError::UnknownAccountKey);
  if (account_key != *pinned) return std::unexpected(CertError::AccountKeyMismatch);
  Writer writer;
  put_unsigned(writer);
  if (!sig::verify(account_key, kRevocationLabel, writer.data(), signature)) {
    return std::unexpected(CertError::BadSignature);
  }
  return {};
}

void AgentRevocation::put_unsigned(Writer& writer) const {
  writer.u8(kVersion);
  handle.put(writer);
  writer.raw(account_key);
  writer.u64(min_serial);
  writer.u64(stamp);
}

Decoded<AgentRevocation> AgentRevocation::get(Reader& reader) {
  auto signer = get_signer(reader);
  if (!signer) return std::unexpected(signer.error());
  auto min_serial = reader.u64();
  if (!min_serial) return std::unexpected(min_serial.error());
  auto stamp = reader.u64();
  if (!stamp) return std::unexpected(stamp.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return AgentRevocation{std::move(signer->handle), signer->account_key, *min_serial, *stamp, *signature};
}

void AgentRevocation::put(Writer& writer) const {
  put_unsigned(writer);
  writer.raw(signature);
}

}  // namespace ostrel::msg::agent_intents
