#include "msg/proto/certs.h"

#include <algorithm>

namespace ostrel::msg {

namespace {

constexpr std::uint8_t kVersion = 1;

}  // namespace

Decoded<AgentDelegation> AgentDelegation::get(Reader& reader) {
  AgentDelegation d;
  auto intents = reader.list<std::string>(kMaxIntents, "allowed intents", [](Reader& r) -> Decoded<std::string> {
    auto name = r.str(kMaxIntentName, "intent name");
    if (!name) return std::unexpected(name.error());
    return std::string(*name);
  });
  if (!intents) return std::unexpected(intents.error());
  d.allowed_intents = std::move(*intents);
  auto scope = reader.u8();
  if (!scope) return std::unexpected(scope.error());
  if (*scope >= kScopes) return std::unexpected(DecodeError::invalid("contact scope"));
  d.contact_scope = *scope;
  auto from = reader.u64();
  if (!from) return std::unexpected(from.error());
  auto until = reader.u64();
  if (!until) return std::unexpected(until.error());
  d.from_ms = *from;
  d.until_ms = *until;
  return d;
}

void AgentDelegation::put(Writer& writer) const {
  writer.count(allowed_intents.size());
  for (const auto& name : allowed_intents) writer.str(name);
  writer.u8(contact_scope);
  writer.u64(from_ms);
  writer.u64(until_ms);
}

std::string DeviceCert::fit_label(std::string_view label) {
  if (label.size() <= kMaxLabel) return std::string(label);
  std::size_t end = kMaxLabel;
  // Back to the first byte of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
  return std::string(label.substr(0, end));
}

DeviceCert DeviceCert::issue(const SigningKey& account, Handle handle, std::uint32_t device_id,
                             const Key32& identity_key, const Key32& signing_key, std::uint64_t created_ms,
                             std::uint32_t revision, std::optional<std::string> label) {
  DeviceCert cert{std::move(handle), device_id, DeviceKind::Device, identity_key, signing_key, created_ms, revision,
                  std::move(label), std::nullopt, {}};
  Writer unsigned_part;
  cert.put_unsigned(unsigned_part);
  cert.signature = sig::sign(account, sig::kDeviceCert, unsigned_part.data());
  return cert;
}

bool DeviceCert::verify(ByteView account_key) const {
  if (kind == DeviceKind::Agent) {
    if (!delegation || !label) return false;
    if (only_white_space(*label)) return false;
  } else if (delegation) {
    return false;
  }
  if (device_id == 0) return false;
  Writer unsigned_part;
  put_unsigned(unsigned_part);
  return sig::verify(account_key, sig::kDeviceCert, unsigned_part.data(), signature);
}

void DeviceCert::put_unsigned(Writer& writer) const {
  writer.u8(kVersion);
  handle.put(writer);
  writer.u32(device_id);
  writer.u8(static_cast<std::uint8_t>(kind));
  writer.raw(identity_key);
  writer.raw(signing_key);
  writer.u64(created_ms);
  writer.u32(revision);
  writer.flag(label.has_value());
  if (label) writer.str(*label);
  writer.flag(delegation.has_value());
  if (delegation) delegation->put(writer);
}

void DeviceCert::put(Writer& writer) const {
  put_unsigned(writer);
  writer.raw(signature);
}

Decoded<DeviceCert> DeviceCert::get(Reader& reader) {
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::version(*version));
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto device_id = reader.u32();
  if (!device_id) return std::unexpected(device_id.error());
  auto kind = reader.u8();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != 1 && *kind != 2) return std::unexpected(DecodeError::tag(*kind));
  auto identity = reader.array<32>();
  if (!identity) return std::unexpected(identity.error());
  auto signing = reader.array<32>();
  if (!signing) return std::unexpected(signing.error());
  auto created = reader.u64();
  if (!created) return std::unexpected(created.error());
  auto revision = reader.u32();
  if (!revision) return std::unexpected(revision.error());
  auto label = reader.opt<std::string>([](Reader& r) -> Decoded<std::string> {
    auto text = r.str(kMaxLabel, "label");
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
  });
  if (!label) return std::unexpected(label.error());
  auto delegation = reader.opt<AgentDelegation>([](Reader& r) { return AgentDelegation::get(r); });
  if (!delegation) return std::unexpected(delegation.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return DeviceCert{std::move(*handle), *device_id, static_cast<DeviceKind>(*kind), *identity, *signing, *created,
                    *revision, std::move(*label), std::move(*delegation), *signature};
}

DeviceList DeviceList::issue(const SigningKey& account, Handle handle, std::uint64_t version, std::uint64_t issued_ms,
                             std::vector<DeviceCert> devices) {
  DeviceList list{std::move(handle), account.public_key(), version, issued_ms, std::move(devices), {}};
  Writer unsigned_part;
  list.put_unsigned(unsigned_part);
  list.signature = sig::sign(account, sig::kDeviceList, unsigned_part.data());
  return list;
}

bool DeviceList::verify() const {
  if (devices.empty() || devices.size() > kMaxDevices) return false;
  Writer unsigned_part;
  put_unsigned(unsigned_part);
  if (!sig::verify(account_key, sig::kDeviceList, unsigned_part.data(), signature)) return false;
  std::vector<std::uint32_t> ids;
  for (const auto& cert : devices) ids.push_back(cert.device_id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return false;
  for (const auto& cert : devices) {
    if (cert.handle != handle || !cert.verify(account_key)) return false;
  }
  return true;
}

const DeviceCert* DeviceList::device(std::uint32_t device_id) const {
  for (const auto& cert : devices) {
    if (cert.device_id == device_id) return &cert;
  }
  return nullptr;
}

void DeviceList::put_unsigned(Writer& writer) const {
  writer.u8(kVersion);
  handle.put(writer);
  writer.raw(account_key);
  writer.u64(version);
  writer.u64(issued_ms);
  writer.list(devices);
}

void DeviceList::put(Writer& writer) const {
  put_unsigned(writer);
  writer.raw(signature);
}

Decoded<DeviceList> DeviceList::get(Reader& reader) {
  auto version_byte = reader.u8();
  if (!version_byte) return std::unexpected(version_byte.error());
  if (*version_byte != kVersion) return std::unexpected(DecodeError::version(*version_byte));
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto account = reader.array<32>();
  if (!account) return std::unexpected(account.error());
  auto version = reader.u64();
  if (!version) return std::unexpected(version.error());
  auto issued = reader.u64();
  if (!issued) return std::unexpected(issued.error());
  auto devices = reader.list<DeviceCert>(kMaxDevices, "devices", [](Reader& r) { return DeviceCert::get(r); });
  if (!devices) return std::unexpected(devices.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return DeviceList{std::move(*handle), *account, *version, *issued, std::move(*devices), *signature};
}

}  // namespace ostrel::msg
