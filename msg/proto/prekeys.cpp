#include "msg/proto/prekeys.h"

namespace ostrel::msg {

Decoded<OneTimePreKey> OneTimePreKey::get(Reader& reader) {
  auto id = reader.u32();
  if (!id) return std::unexpected(id.error());
  auto key = reader.array<32>();
  if (!key) return std::unexpected(key.error());
  return OneTimePreKey{*id, *key};
}

void OneTimePreKey::put(Writer& writer) const {
  writer.u32(id);
  writer.raw(public_key);
}

Decoded<SignedPreKey> SignedPreKey::get(Reader& reader) {
  auto id = reader.u32();
  if (!id) return std::unexpected(id.error());
  auto key = reader.array<32>();
  if (!key) return std::unexpected(key.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return SignedPreKey{*id, *key, *signature};
}

void SignedPreKey::put(Writer& writer) const {
  writer.u32(id);
  writer.raw(public_key);
  writer.raw(signature);
}

Decoded<PqPreKey> PqPreKey::get(Reader& reader) {
  auto id = reader.u32();
  if (!id) return std::unexpected(id.error());
  auto last_resort = reader.flag();
  if (!last_resort) return std::unexpected(last_resort.error());
  auto length = reader.u32();
  if (!length) return std::unexpected(length.error());
  if (*length > kMlKemPublicBytes) return std::unexpected(DecodeError::too_long("ML-KEM key"));
  if (*length != kMlKemPublicBytes) return std::unexpected(DecodeError::invalid("ML-KEM key length"));
  auto key = reader.take(*length);
  if (!key) return std::unexpected(key.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return PqPreKey{*id, *last_resort, Bytes(key->begin(), key->end()), *signature};
}

void PqPreKey::put(Writer& writer) const {
  writer.u32(id);
  writer.flag(last_resort);
  writer.bytes(public_key);
  writer.raw(signature);
}

Decoded<PreKeyBundle> PreKeyBundle::get(Reader& reader) {
  auto device = DeviceAddress::get(reader);
  if (!device) return std::unexpected(device.error());
  auto signed_key = SignedPreKey::get(reader);
  if (!signed_key) return std::unexpected(signed_key.error());
  auto pq = PqPreKey::get(reader);
  if (!pq) return std::unexpected(pq.error());
  auto one_time = reader.opt<OneTimePreKey>([](Reader& r) { return OneTimePreKey::get(r); });
  if (!one_time) return std::unexpected(one_time.error());
  return PreKeyBundle{std::move(*device), *signed_key, std::move(*pq), *one_time};
}

void PreKeyBundle::put(Writer& writer) const {
  device.put(writer);
  signed_pre_key.put(writer);
  pq_pre_key.put(writer);
  writer.flag(one_time.has_value());
  if (one_time) one_time->put(writer);
}

Decoded<PreKeyUpload> PreKeyUpload::get(Reader& reader) {
  PreKeyUpload upload;
  auto signed_key = reader.opt<SignedPreKey>([](Reader& r) { return SignedPreKey::get(r); });
  if (!signed_key) return std::unexpected(signed_key.error());
  auto last_resort = reader.opt<PqPreKey>([](Reader& r) { return PqPreKey::get(r); });
  if (!last_resort) return std::unexpected(last_resort.error());
  auto one_time = reader.list<OneTimePreKey>(kMaxKeys, "one-time pre-keys", [](Reader& r) { return OneTimePreKey::get(r); });
  if (!one_time) return std::unexpected(one_time.error());
  auto pq = reader.list<PqPreKey>(kMaxKeys, "PQ pre-keys", [](Reader& r) { return PqPreKey::get(r); });
  if (!pq) return std::unexpected(pq.error());
  return PreKeyUpload{*signed_key, std::move(*last_resort), std::move(*one_time), std::move(*pq)};
}

void PreKeyUpload::put(Writer& writer) const {
  writer.flag(signed_pre_key.has_value());
  if (signed_pre_key) signed_pre_key->put(writer);
  writer.flag(last_resort.has_value());
  if (last_resort) last_resort->put(writer);
  writer.list(one_time);
  writer.list(pq_one_time);
}

}  // namespace ostrel::msg
