#include "msg/signal/keys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

extern "C" {
#include "crypto_kem/ml-kem-1024/clean/api.h"
#include "crypto_kem/ml-kem-1024/clean/kem.h"
}

namespace ostrel::msg {

namespace {

constexpr std::uint16_t kMlKemQ = 3'329;
constexpr std::size_t kMlKemPolyBytes = 1'536;
constexpr std::size_t kMlKemSecretBytes = PQCLEAN_MLKEM1024_CLEAN_CRYPTO_SECRETKEYBYTES;

const char* kind_name(OstrelErrorKind kind) {
  static const char* const kNames[] = {
      "InvalidSignature", "InvalidKey", "Malformed", "UnsupportedVersion", "NoSession",
      "NoSendingChain", "Decrypt", "Duplicate", "TooFarInFuture", "UnknownSignedPreKey",
      "UnknownPqPreKey", "UnknownOneTimePreKey", "BadPadding", "ChainExhausted", "TooLarge"};
  return kNames[static_cast<std::size_t>(kind)];
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal("no random source");
  }
};

}  // namespace

std::string to_string(const OstrelError& error) {
  std::string out = kind_name(error.kind);
  switch (error.kind) {
    case OstrelErrorKind::InvalidKey:
    case OstrelErrorKind::Malformed:
      out += "(\"";
      out += error.text;
      out += "\")";
      break;
    case OstrelErrorKind::UnsupportedVersion:
    case OstrelErrorKind::UnknownSignedPreKey:
    case OstrelErrorKind::UnknownPqPreKey:
    case OstrelErrorKind::UnknownOneTimePreKey:
      out += '(';
      out += std::to_string(error.value);
      out += ')';
      break;
    default: break;
  }
  return out;
}

RandomSource& system_random() {
  static SystemRandom random;
  return random;
}

PrivateKey PrivateKey::from_seed(ByteView seed32) {
  Secret<32> secret(seed32);
  secret.data()[0] &= 0xF8;
  secret.data()[31] = static_cast<std::uint8_t>((secret.data()[31] & 0x3F) | 0x40);
  return PrivateKey(std::move(secret));
}

Ostrel<Secret<32>> PrivateKey::agree(ByteView peer_public) const {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret_.data(), 32));
  Pkey peer(peer_public.size() == 32
                ? EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32)
                : nullptr);
  if (!own || !peer) return std::unexpected(OstrelError::invalid_key(kDegenerate));
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Secret<32> out;
  std::size_t length = 32;
  // OpenSSL refuses to return an all-zero X25519 output: a failed derive is
  // exactly the degenerate case. The OR below checks it again without
  // relying on that.
  bool derived = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
                 EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1 && length == 32;
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < 32; ++i) any |= out.data()[i];
  if (!derived || any == 0) return std::unexpected(OstrelError::invalid_key(kDegenerate));
  return out;
}

KeyPair KeyPair::from_private(PrivateKey key) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.bytes().data(), 32));
  KeyPair pair{{}, std::move(key)};
  std::size_t length = 32;
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pair.public_key.data(), &length) != 1) {
    fatal("X25519 key operation failed");
  }
  return pair;
}

KeyPair KeyPair::from_seed(ByteView seed32) { return from_private(PrivateKey::from_seed(seed32)); }

KeyPair KeyPair::generate(RandomSource& random) {
  Secret<32> seed;
  random.fill({seed.data(), 32});
  return from_seed(seed.view());
}

PqKeyPair PqKeyPair::from_seed(ByteView seed64) { return PqKeyPair(Secret<64>(seed64)); }

PqKeyPair PqKeyPair::generate(RandomSource& random) {
  Secret<64> seed;
  random.fill({seed.data(), 64});
  return PqKeyPair(std::move(seed));
}

PqKeyPair PqKeyPair::clone() const {
  PqKeyPair copy(seed_.clone());
  copy.public_ = public_;
  return copy;
}

const Bytes& PqKeyPair::public_key() const {
  if (!public_) {
    Bytes pk(kMlKemPublicBytes);
    SecretBytes sk(kMlKemSecretBytes);
    PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair_derand(pk.data(), sk.data(), seed_.data());
    public_ = std::move(pk);
  }
  return *public_;
}

Ostrel<Secret<32>> PqKeyPair::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != kMlKemCiphertextBytes) {
    return std::unexpected(OstrelError::malformed("ML-KEM ciphertext length"));
  }
  Bytes pk(kMlKemPublicBytes);
  SecretBytes sk(kMlKemSecretBytes);
  PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair_derand(pk.data(), sk.data(), seed_.data());
  if (!public_) public_ = std::move(pk);
  Secret<32> shared;
  if (PQCLEAN_MLKEM1024_CLEAN_crypto_kem_dec(shared.data(), ciphertext.data(), sk.data()) != 0) {
    return std::unexpected(OstrelError::malformed("decapsulation"));
  }
  return shared;
}

Ostrel<void> parse_public(ByteView public_key) {
  if (public_key.size() != kMlKemPublicBytes) return std::unexpected(OstrelError::invalid_key("ML-KEM public key length"));
  // Two 12-bit coefficients in each three bytes; PQClean's decode and encode
  // do not reduce, so the bound is checked here.
  for (std::size_t i = 0; i < kMlKemPolyBytes; i += 3) {
    std::uint16_t a = static_cast<std::uint16_t>(public_key[i] | ((public_key[i + 1] & 0x0F) << 8));
    std::uint16_t b = static_cast<std::uint16_t>((public_key[i + 1] >> 4) | (public_key[i + 2] << 4));
    if (a >= kMlKemQ || b >= kMlKemQ) return std::unexpected(OstrelError::invalid_key("non-canonical ML-KEM public key"));
  }
  return {};
}

Ostrel<Encapsulated> encapsulate(ByteView public_key, RandomSource& random) {
  if (auto ok = parse_public(public_key); !ok) return std::unexpected(ok.error());
  Secret<32> m;
  random.fill({m.data(), 32});
  Encapsulated out{Bytes(kMlKemCiphertextBytes), Secret<32>()};
  PQCLEAN_MLKEM1024_CLEAN_crypto_kem_enc_derand(out.ciphertext.data(), out.shared.data(), public_key.data(), m.data());
  return out;
}

}  // namespace ostrel::msg
