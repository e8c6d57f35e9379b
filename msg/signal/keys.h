// The key types of the session cipher: fixed-size secrets wiped on drop,
// clamped X25519 private keys and key pairs, ML-KEM-1024 key pairs kept as
// their 64-byte seed, the random source every key is drawn from (a
// parameter, so tests can fix it) and `OstrelError`, the error of every
// cipher operation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "msg/proto/codec.h"
#include "msg/proto/prekeys.h"

namespace ostrel::msg {

enum class OstrelErrorKind : std::uint8_t {
  InvalidSignature, InvalidKey, Malformed, UnsupportedVersion, NoSession, NoSendingChain, Decrypt, Duplicate,
  TooFarInFuture, UnknownSignedPreKey, UnknownPqPreKey, UnknownOneTimePreKey, BadPadding, ChainExhausted, TooLarge,
};

// `text` is a fixed text of the cipher; `value` the version byte or pre-key id.
struct OstrelError {
  OstrelErrorKind kind;
  std::string_view text;
  std::uint32_t value = 0;

  static OstrelError of(OstrelErrorKind kind) { return {kind, {}, 0}; }
  static OstrelError invalid_key(std::string_view text) { return {OstrelErrorKind::InvalidKey, text}; }
  static OstrelError malformed(std::string_view text) { return {OstrelErrorKind::Malformed, text}; }
  static OstrelError with(OstrelErrorKind kind, std::uint32_t value) { return {kind, {}, value}; }
  bool operator==(const OstrelError&) const = default;
};

// NoSession, Malformed("truncated"), UnknownSignedPreKey(7), ...
std::string to_string(const OstrelError& error);

template <typename T>
using Ostrel = std::expected<T, OstrelError>;

inline constexpr std::string_view kDegenerate = "degenerate X25519 shared secret";

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(ByteView from) {
    if (from.size() != N) fatal("secret of the wrong size");
    std::copy(from.begin(), from.end(), bytes_.begin());
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), N); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_.data(), N);
    }
    return *this;
  }
  ~Secret() { wipe(bytes_.data(), N); }

  Secret clone() const { return Secret(ByteView(bytes_)); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  ByteView view() const { return bytes_; }
  static constexpr std::size_t size() { return N; }
  bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Where keys come from. The program draws from the system's secure
// generator; tests pass a seeded one.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The system's generator (OpenSSL); stops the program when it has none.
RandomSource& system_random();

class PrivateKey {
 public:
  static PrivateKey from_seed(ByteView seed32);
  PrivateKey clone() const { return PrivateKey(secret_.clone()); }
  ByteView bytes() const { return secret_.view(); }
  // X25519 with a peer's public key; an all-zero output is `InvalidKey`.
  Ostrel<Secret<32>> agree(ByteView peer_public) const;

 private:
  explicit PrivateKey(Secret<32> secret) : secret_(std::move(secret)) {}
  Secret<32> secret_;
};

struct KeyPair {
  Key32 public_key{};
  PrivateKey private_key;

  static KeyPair from_private(PrivateKey key);
  static KeyPair from_seed(ByteView seed32);
  static KeyPair generate(RandomSource& random);
  KeyPair clone() const { return KeyPair{public_key, private_key.clone()}; }
};

inline constexpr std::size_t kMlKemCiphertextBytes = 1'568;
inline constexpr std::size_t kMlKemSeedBytes = 64;

// An ML-KEM-1024 key pair held as its seed d || z. The encapsulation key is
// derived on first use, so loading many stored pre-keys runs no key
// generation; the decapsulation key is rebuilt for each use and wiped.
class PqKeyPair {
 public:
  static PqKeyPair from_seed(ByteView seed64);
  static PqKeyPair generate(RandomSource& random);
  PqKeyPair clone() const;

  const Bytes& public_key() const;
  ByteView seed() const { return seed_.view(); }
  Ostrel<Secret<32>> decapsulate(ByteView ciphertext) const;

 private:
  explicit PqKeyPair(Secret<64> seed) : seed_(std::move(seed)) {}
  Secret<64> seed_;
  mutable std::optional<Bytes> public_;
};

// Checks a peer's encapsulation key: its length and that every 12-bit
// coefficient is below 3,329.
Ostrel<void> parse_public(ByteView public_key);

struct Encapsulated {
  Bytes ciphertext;
  Secret<32> shared;
};
Ostrel<Encapsulated> encapsulate(ByteView public_key, RandomSource& random);

}  // namespace ostrel::msg
