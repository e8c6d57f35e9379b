// The messaging cipher beside the bare cost of its primitives, in one run:
//  - seal and open of a 1 KiB and a 16 KiB text: a ratchet encrypt, the
//    envelope's signature, its check and the peer's decrypt, beside the same
//    HMAC, HKDF, AES-256-GCM and Ed25519 calls made directly;
//  - session set-up: a bundle check, the initiator's handshake and first
//    message and the responder's answer to it, beside the same Ed25519,
//    X25519, ML-KEM and HKDF calls made directly.
// Prints the median per operation and the ratio; goal: each within 1.5x of
// its bare primitives.
//
//   build/bench/msg_cipher_bench
#include <cstdio>
#include <vector>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "bench/figures.h"
#include "core/crypto.h"
#include "msg/chat/keys.h"
#include "msg/proto/envelope.h"
#include "msg/signal/pqxdh.h"

extern "C" {
#include "crypto_kem/ml-kem-1024/clean/kem.h"
}

namespace {

using namespace ostrel;
using namespace ostrel::msg;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

class CountingRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(++n_ * 131);
  }
 private:
  std::uint64_t n_ = 0;
};

template <typename F>
double per_op_us(int ops, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < ops; ++i) f();
    times.push_back(bench::ms_since(start) * 1000.0 / ops);
  }
  return bench::median(times);
}

// --- bare primitives ------------------------------------------------------

void bare_hkdf(ByteView salt, ByteView key, std::string_view info, std::uint8_t* out, std::size_t n) {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_octet_string("salt", const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string("key", const_cast<std::uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  EVP_KDF_derive(ctx, out, n, params);
  EVP_KDF_CTX_free(ctx);
}

void bare_gcm(bool encrypt, const std::uint8_t* key, ByteView ad, ByteView in, std::uint8_t* out, std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  if (encrypt) {
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, key + 32);
    EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size()));
    EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  } else {
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, key + 32);
    EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size()));
    EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    EVP_DecryptFinal_ex(ctx, out + n, &n);
  }
  EVP_CIPHER_CTX_free(ctx);
}

void bare_x25519(const std::uint8_t* priv, const std::uint8_t* peer, std::uint8_t* out) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  std::size_t n = 32;
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, other);
  EVP_PKEY_derive(ctx, out, &n);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(other);
  EVP_PKEY_free(own);
}

void bare_x25519_public(const std::uint8_t* priv, std::uint8_t* out) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  std::size_t n = 32;
  EVP_PKEY_get_raw_public_key(own, out, &n);
  EVP_PKEY_free(own);
}

// One message each way of the primitives a text costs: two chain HMACs and
// the key HKDF on each side, AES-GCM over the padded text, one Ed25519
// signature and its check.
void bare_text(std::size_t padded, const std::uint8_t* sk, const std::uint8_t* pk) {
  static std::vector<std::uint8_t> plain, sealed, opened;
  plain.assign(padded, 1);
  sealed.resize(padded);
  opened.resize(padded);
  std::uint8_t chain[32] = {1}, keys[44], tag[16], sig[64];
  std::uint8_t zero[32] = {};
  std::uint8_t ad[120] = {};
  for (int side = 0; side < 2; ++side) {
    auto a = crypto::hmac_sha256(ByteView(chain, 32), Bytes{1});
    auto b = crypto::hmac_sha256(ByteView(chain, 32), Bytes{2});
    (void)b;
    bare_hkdf(ByteView(zero, 32), ByteView(a.data(), 32), "OstrelMsg-v1/MessageKeys", keys, 44);
  }
  bare_gcm(true, keys, ByteView(ad, sizeof ad), plain, sealed.data(), tag);
  crypto_sign_detached(sig, nullptr, sealed.data(), sealed.size(), sk);
  crypto_sign_verify_detached(sig, sealed.data(), sealed.size(), pk);
  bare_gcm(false, keys, ByteView(ad, sizeof ad), sealed, opened.data(), tag);
}

// The primitives of one set-up: two pre-key signature checks, three X25519
// key generations and eleven agreements, one ML-KEM encapsulation, one key
// rebuild and decapsulation, and five HKDF calls.
void bare_setup(const std::uint8_t* spk_sig_msg, std::size_t spk_len, const std::uint8_t* pq_msg, std::size_t pq_len,
                const std::uint8_t* sig1, const std::uint8_t* sig2, const std::uint8_t* pk, const std::uint8_t* kem_pk,
                const std::uint8_t* kem_seed) {
  crypto_sign_verify_detached(sig1, spk_sig_msg, spk_len, pk);
  crypto_sign_verify_detached(sig2, pq_msg, pq_len, pk);
  std::uint8_t priv[32] = {9}, pub[32], out[32], ss[32], ct[1568];
  static std::vector<std::uint8_t> sk(PQCLEAN_MLKEM1024_CLEAN_CRYPTO_SECRETKEYBYTES), kpk(1568);
  for (int i = 0; i < 3; ++i) bare_x25519_public(priv, pub);
  for (int i = 0; i < 11; ++i) bare_x25519(priv, pub, out);
  PQCLEAN_MLKEM1024_CLEAN_crypto_kem_enc_derand(ct, ss, kem_pk, priv);
  PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair_derand(kpk.data(), sk.data(), kem_seed);
  PQCLEAN_MLKEM1024_CLEAN_crypto_kem_dec(ss, ct, sk.data());
  std::uint8_t ikm[192] = {}, okm[64];
  for (int i = 0; i < 5; ++i) bare_hkdf(ByteView(out, 32), ByteView(ikm, i < 2 ? 192 : 32), "OstrelMsg-v1/Ratchet", okm, 64);
}

}  // namespace

int main() {
  sodium_init();
  CountingRandom random;
  auto alice_device = SigningKey::from_seed(Bytes(32, 1));
  auto bob_device = SigningKey::from_seed(Bytes(32, 2));
  auto alice = KeyPair::generate(random);
  auto bob = KeyPair::generate(random);
  auto [bob_keys, upload] = PreKeyState::generate(bob_device, 1, 0, random);
  PqxdhBundle bundle{upload.last_resort->public_key, upload.one_time[0], bob.public_key, bob_device.public_key(),
                     upload.signed_pre_key->public_key, upload.signed_pre_key->signature,
                     upload.last_resort->signature, 1, 2, true};

  // Session set-up: the initiator's handshake and first message, the responder's answer.
  Bytes hello = {'h', 'i'};
  double setup = per_op_us(40, [&] {
    OstrelSessionRecord a, b;
    (void)a.initiate(alice, bundle, random);
    auto first = a.encrypt(hello);
    (void)b.decrypt(bob, *first, bob_keys, random);
  });
  Bytes spk_msg(25 + 36, 0), pq_msg(22 + 5 + 1568, 0);
  std::uint8_t sk[64], pk[32];
  crypto_sign_seed_keypair(pk, sk, Bytes(32, 2).data());
  std::uint8_t s1[64], s2[64];
  crypto_sign_detached(s1, nullptr, spk_msg.data(), spk_msg.size(), sk);
  crypto_sign_detached(s2, nullptr, pq_msg.data(), pq_msg.size(), sk);
  Bytes seed(64, 3);
  double setup_bare = per_op_us(40, [&] {
    bare_setup(spk_msg.data(), spk_msg.size(), pq_msg.data(), pq_msg.size(), s1, s2, pk,
               upload.last_resort->public_key.data(), seed.data());
  });
  std::printf("session set-up          %9.1f us   bare primitives %9.1f us   ratio %.2f (goal: within 1.5x)\n", setup,
              setup_bare,
              setup / setup_bare);

  OstrelSessionRecord a, b;
  (void)a.initiate(alice, bundle, random);
  (void)b.decrypt(bob, *a.encrypt(hello), bob_keys, random);
  (void)a.decrypt(alice, *b.encrypt(hello), bob_keys, random);
  DeviceAddress from{*Handle::parse("alice@x.org"), 1}, to{*Handle::parse("bob@x.org"), 1};
  for (std::size_t size : {std::size_t{1'024}, std::size_t{16'384}}) {
    Bytes text(size, 'a');
    Id16 id{};
    double full = per_op_us(400, [&] {
      auto sealed = a.encrypt(text);
      auto envelope = Envelope::seal(alice_device, id, from, to, 1, std::move(*sealed));
      if (!envelope.verify(alice_device.public_key())) std::abort();
      if (!b.decrypt(bob, envelope.payload, bob_keys, random)) std::abort();
    });
    std::size_t padded = padded_size(size);
    double bare = per_op_us(400, [&] { bare_text(padded, sk, pk); });
    std::printf("seal+open %5zu B text  %9.1f us   bare primitives %9.1f us   ratio %.2f (goal: within 1.5x)\n", size,
                full, bare,
                full / bare);
  }
  return 0;
}
