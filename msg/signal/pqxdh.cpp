#include "msg/signal/pqxdh.h"

namespace ostrel::msg {

namespace {

constexpr std::string_view kSignedPreKeyLabel = "OstrelMsg-v1/SignedPreKey";
constexpr std::string_view kPqPreKeyLabel = "OstrelMsg-v1/PqPreKey";
constexpr std::string_view kPqxdhInfo = "OstrelMsg-v1/PQXDH/X25519/SHA-256/ML-KEM-1024";

Bytes signed_pre_key_message(std::uint32_t id, const Key32& public_key) {
  Writer w;
  w.raw(view(kSignedPreKeyLabel));
  w.u32(id);
  w.raw(public_key);
  return w.take();
}

const OstrelError kBadSignature = OstrelError::of(OstrelErrorKind::InvalidSignature);

}  // namespace

PqxdhBundle to_pqxdh(const PreKeyBundle& bundle, const DeviceCert& cert) {
  return PqxdhBundle{bundle.pq_pre_key.public_key,
                     bundle.one_time,
                     cert.identity_key,
                     cert.signing_key,
                     bundle.signed_pre_key.public_key,
                     bundle.signed_pre_key.signature,
                     bundle.pq_pre_key.signature,
                     bundle.signed_pre_key.id,
                     bundle.pq_pre_key.id,
                     bundle.pq_pre_key.last_resort};
}

Sig64 sign_signed_pre_key(const SigningKey& key, std::uint32_t id, const Key32& public_key) {
  return key.sign_raw(signed_pre_key_message(id, public_key));
}

Bytes pq_pre_key_message(std::uint32_t id, bool last_resort, ByteView key) {
  Writer w(kPqPreKeyLabel.size() + 5 + key.size());
  w.raw(view(kPqPreKeyLabel));
  w.u32(id);
  w.u8(last_resort ? 0 : 1);
  w.raw(key);
  return w.take();
}

Sig64 sign_pq_pre_key(const SigningKey& key, std::uint32_t id, bool last_resort, ByteView public_key) {
  return key.sign_raw(pq_pre_key_message(id, last_resort, public_key));
}

Ostrel<void> PqxdhBundle::verify() const {
  if (!verify_ed25519(signing_key, signed_pre_key_message(signed_pre_key_id, signed_pre_key),
                      signed_pre_key_signature)) {
    return std::unexpected(kBadSignature);
  }
  if (!verify_ed25519(signing_key, pq_pre_key_message(pq_pre_key_id, last_resort, pq_key), pq_pre_key_signature)) {
    return std::unexpected(kBadSignature);
  }
  return parse_public(pq_key);
}

Secret<32> shared_key(std::span<const Secret<32>* const> dh, const Secret<32>& kem) {
  SecretBytes input;
  input.reserve(32 * (dh.size() + 2));
  for (int i = 0; i < 32; ++i) input.push_back(0xFF);
  for (const auto* part : dh) input.append(part->data(), 32);
  input.append(kem.data(), 32);
  Secret<32> out;
  static const std::uint8_t kZeroSalt[32] = {};
  hkdf_sha256(kZeroSalt, input.view(), kPqxdhInfo, {out.data(), 32});
  return out;
}

Ostrel<OstrelSession> respond(const ResponderKeys& keys, const PreKeyHeader& header) {
  if (header.kem_ciphertext.size() != kMlKemCiphertextBytes) {
    return std::unexpected(OstrelError::malformed("ML-KEM ciphertext length"));
  }
  if ((keys.one_time_pre_key != nullptr) != header.one_time_pre_key_id.has_value()) {
    return std::unexpected(OstrelError::malformed("one-time prekey mismatch"));
  }
  auto ss = keys.pq_pre_key.decapsulate(header.kem_ciphertext);
  if (!ss) return std::unexpected(ss.error());
  auto dh1 = keys.signed_pre_key.private_key.agree(header.identity_key);
  if (!dh1) return std::unexpected(dh1.error());
  auto dh2 = keys.identity.private_key.agree(header.base_key);
  if (!dh2) return std::unexpected(dh2.error());
  auto dh3 = keys.signed_pre_key.private_key.agree(header.base_key);
  if (!dh3) return std::unexpected(dh3.error());
  std::optional<Secret<32>> dh4;
  if (keys.one_time_pre_key) {
    auto agreed = keys.one_time_pre_key->private_key.agree(header.base_key);
    if (!agreed) return std::unexpected(agreed.error());
    dh4 = std::move(*agreed);
  }
  const Secret<32>* parts[] = {&*dh1, &*dh2, &*dh3, dh4 ? &*dh4 : nullptr};
  auto sk = shared_key(std::span(parts, dh4 ? 4 : 3), *ss);
  OstrelSession session{{}, std::nullopt, std::nullopt, std::nullopt, keys.identity.public_key, header.identity_key,
                        header.base_key, std::move(sk), keys.signed_pre_key.clone(), 0, false, std::nullopt};
  return session;
}

Ostrel<OstrelSession> initiate_session(const KeyPair& identity, const PqxdhBundle& bundle, RandomSource& random) {
  if (auto ok = bundle.verify(); !ok) return std::unexpected(ok.error());
  auto ephemeral = KeyPair::generate(random);
  auto kem = encapsulate(bundle.pq_key, random);
  if (!kem) return std::unexpected(kem.error());
  auto dh1 = identity.private_key.agree(bundle.signed_pre_key);
  if (!dh1) return std::unexpected(dh1.error());
  auto dh2 = ephemeral.private_key.agree(bundle.identity_key);
  if (!dh2) return std::unexpected(dh2.error());
  auto dh3 = ephemeral.private_key.agree(bundle.signed_pre_key);
  if (!dh3) return std::unexpected(dh3.error());
  std::optional<Secret<32>> dh4;
  if (bundle.one_time) {
    auto agreed = ephemeral.private_key.agree(bundle.one_time->public_key);
    if (!agreed) return std::unexpected(agreed.error());
    dh4 = std::move(*agreed);
  }
  const Secret<32>* parts[] = {&*dh1, &*dh2, &*dh3, dh4 ? &*dh4 : nullptr};
  auto sk = shared_key(std::span(parts, dh4 ? 4 : 3), kem->shared);
  PreKeyHeader header{identity.public_key,
                      ephemeral.public_key,
                      bundle.signed_pre_key_id,
                      bundle.pq_pre_key_id,
                      bundle.one_time ? std::optional(bundle.one_time->id) : std::nullopt,
                      std::move(kem->ciphertext)};
  auto ratchet = KeyPair::generate(random);
  return new_initiator(identity.public_key, bundle.identity_key, sk, std::move(ratchet), bundle.signed_pre_key,
                       std::move(header));
}

}  // namespace ostrel::msg
