#include "msg/signal/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "core/crypto.h"

namespace ostrel::msg {

namespace {

constexpr std::string_view kRatchetInfo = "OstrelMsg-v1/Ratchet";
constexpr std::string_view kMessageKeysInfo = "OstrelMsg-v1/MessageKeys";
constexpr std::size_t kKeyAndNonce = 44;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kMidPadded = 1'024;
constexpr std::size_t kPage = 4'096;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

EVP_KDF* hkdf() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) fatal("HKDF is unavailable");
  return kdf;
}

const EVP_CIPHER* aes_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!cipher) fatal("AES-256-GCM is unavailable");
  return cipher;
}

Secret<kKeyAndNonce> message_keys(const Secret<32>& seed) {
  Secret<kKeyAndNonce> out;
  static const std::uint8_t kZeroSalt[32] = {};
  hkdf_sha256(kZeroSalt, seed.view(), kMessageKeysInfo, {out.data(), kKeyAndNonce});
  return out;
}

}  // namespace

void hkdf_sha256(ByteView salt, ByteView input, std::string_view info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(hkdf()), EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fatal("HKDF failed");
}

std::array<std::uint8_t, 32> hmac_byte(ByteView key, std::uint8_t byte) {
  return crypto::hmac_sha256(key, ByteView(&byte, 1));
}

Secret<32> ChainKey::message_key_seed() const {
  auto mac = hmac_byte(key.view(), 0x01);
  Secret<32> out(mac);
  wipe(mac.data(), mac.size());
  return out;
}

Ostrel<ChainKey> ChainKey::next() const {
  if (index == kLastIndex) return std::unexpected(OstrelError::of(OstrelErrorKind::ChainExhausted));
  auto mac = hmac_byte(key.view(), 0x02);
  ChainKey out{Secret<32>(mac), index + 1};
  wipe(mac.data(), mac.size());
  return out;
}

RootStep kdf_rk(const Secret<32>& root, const Secret<32>& dh) {
  Secret<64> out;
  hkdf_sha256(root.view(), dh.view(), kRatchetInfo, {out.data(), 64});
  return RootStep{Secret<32>(out.view().first(32)), ChainKey{Secret<32>(out.view().subspan(32)), 0}};
}

Bytes seal(const Secret<32>& seed, ByteView associated, ByteView plaintext) {
  auto keys = message_keys(seed);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kTagBytes);
  int length = 0;
  bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), aes_gcm(), keys.data(), keys.data() + 32, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &length, associated.data(), static_cast<int>(associated.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + plaintext.size()) == 1;
  if (!ok) fatal("AES-256-GCM failed");
  static_assert(kKeyAndNonce == 32 + kNonceBytes);
  return out;
}

Ostrel<SecretBytes> open(const Secret<32>& seed, ByteView associated, ByteView ciphertext) {
  if (ciphertext.size() < kTagBytes) return std::unexpected(OstrelError::malformed("ciphertext shorter than tag"));
  auto keys = message_keys(seed);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::size_t body = ciphertext.size() - kTagBytes;
  SecretBytes out(body);
  int length = 0;
  bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), aes_gcm(), keys.data(), keys.data() + 32, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, associated.data(), static_cast<int>(associated.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                const_cast<std::uint8_t*>(ciphertext.data() + body)) == 1;
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &length) != 1) {
    return std::unexpected(OstrelError::of(OstrelErrorKind::Decrypt));
  }
  return out;
}

std::size_t padded_size(std::size_t n) {
  if (n < kMinPadded) return kMinPadded;
  if (n < kMidPadded) return kMidPadded;
  if (n < kPage) return kPage;
  return (n + 1 + kPage - 1) / kPage * kPage;
}

Ostrel<SecretBytes> pad(ByteView plaintext) {
  if (plaintext.size() > kMaxPlaintext) return std::unexpected(OstrelError::of(OstrelErrorKind::TooLarge));
  SecretBytes out(padded_size(plaintext.size()));
  std::copy(plaintext.begin(), plaintext.end(), out.data());
  out[plaintext.size()] = 0x80;
  return out;
}

Ostrel<SecretBytes> unpad(ByteView padded) {
  const auto bad = std::unexpected(OstrelError::of(OstrelErrorKind::BadPadding));
  std::size_t n = padded.size();
  if (!(n == kMinPadded || n == kMidPadded || n == kPage || (n > kPage && n % kPage == 0))) return bad;
  std::size_t p = n;
  while (p > 0 && padded[p - 1] == 0) --p;
  if (p == 0 || padded[p - 1] != 0x80) return bad;
  --p;
  if (padded_size(p) != n) return bad;
  return SecretBytes(padded.first(p));
}

}  // namespace ostrel::msg
