#include "msg/chat/keys.h"

#include "msg/signal/pqxdh.h"

namespace ostrel::msg {

namespace {
constexpr std::uint32_t kSignedId = 1;
constexpr std::uint32_t kLastResortId = 2;
constexpr std::uint32_t kFirstOneTimeId = 3;
}  // namespace

LocalIdentity LocalIdentity::clone() const {
  return LocalIdentity{address,
                       account_signing_key ? std::optional(account_signing_key->clone()) : std::nullopt,
                       account_public,
                       device_key.clone(),
                       identity.clone(),
                       cert};
}

PreKeyState::Generated PreKeyState::generate(const SigningKey& device_key, std::size_t one_time_count,
                                             std::size_t pq_count, RandomSource& random) {
  auto signed_pair = KeyPair::generate(random);
  auto last_resort = PqKeyPair::generate(random);
  Generated out{PreKeyState(IdKeyPair{kSignedId, std::move(signed_pair)}, IdPqKeyPair{kLastResortId, std::move(last_resort)},
                            kFirstOneTimeId),
                PreKeyUpload{}};
  out.upload = out.state.generate_one_time(device_key, one_time_count, pq_count, random);
  const auto& spk = out.state.signed_key;
  out.upload.signed_pre_key =
      SignedPreKey{spk.id, spk.key.public_key, sign_signed_pre_key(device_key, spk.id, spk.key.public_key)};
  const Bytes& pq_public = out.state.pq.key.public_key();
  out.upload.last_resort = PqPreKey{kLastResortId, true, pq_public, sign_pq_pre_key(device_key, kLastResortId, true, pq_public)};
  return out;
}

PreKeyUpload PreKeyState::generate_one_time(const SigningKey& device_key, std::size_t one_time_count,
                                            std::size_t pq_count, RandomSource& random) {
  PreKeyUpload upload;
  for (std::size_t i = 0; i < one_time_count; ++i) {
    std::uint32_t id = next_id++;
    auto pair = KeyPair::generate(random);
    upload.one_time.push_back(OneTimePreKey{id, pair.public_key});
    one_time.insert_or_assign(id, std::move(pair));
  }
  for (std::size_t i = 0; i < pq_count; ++i) {
    std::uint32_t id = next_id++;
    auto pair = PqKeyPair::generate(random);
    const Bytes& pub = pair.public_key();
    upload.pq_one_time.push_back(PqPreKey{id, false, pub, sign_pq_pre_key(device_key, id, false, pub)});
    pq_one_time.insert_or_assign(id, std::move(pair));
  }
  return upload;
}

void PreKeyState::consume(std::optional<std::uint32_t> one_time_id, std::optional<std::uint32_t> pq_id) {
  if (one_time_id) one_time.erase(*one_time_id);
  if (pq_id) pq_one_time.erase(*pq_id);
}

PreKeyState PreKeyState::clone() const {
  PreKeyState copy(IdKeyPair{signed_key.id, signed_key.key.clone()}, IdPqKeyPair{pq.id, pq.key.clone()}, next_id);
  if (previous_signed) copy.previous_signed = IdKeyPair{previous_signed->id, previous_signed->key.clone()};
  for (const auto& [id, key] : one_time) copy.one_time.emplace(id, key.clone());
  for (const auto& [id, key] : pq_one_time) copy.pq_one_time.emplace(id, key.clone());
  return copy;
}

std::optional<KeyPair> PreKeyState::signed_pre_key(std::uint32_t id) const {
  if (signed_key.id == id) return signed_key.key.clone();
  if (previous_signed && previous_signed->id == id) return previous_signed->key.clone();
  return std::nullopt;
}

std::optional<PreKeySource::Pq> PreKeyState::pq_pre_key(std::uint32_t id) const {
  if (pq.id == id) return Pq{pq.key.clone(), true};
  if (auto it = pq_one_time.find(id); it != pq_one_time.end()) return Pq{it->second.clone(), false};
  return std::nullopt;
}

std::optional<KeyPair> PreKeyState::one_time_pre_key(std::uint32_t id) const {
  if (auto it = one_time.find(id); it != one_time.end()) return it->second.clone();
  return std::nullopt;
}

}  // namespace ostrel::msg
