// Published pre-keys: the records a device uploads to its relay and the
// bundle a peer fetches to start a session while the device is offline.
// Signatures over the pre-keys are made and checked by the session cipher.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "msg/proto/codec.h"
#include "msg/proto/ids.h"

namespace ostrel::msg {

inline constexpr std::size_t kMlKemPublicBytes = 1'568;

struct OneTimePreKey {
  std::uint32_t id = 0;
  Key32 public_key{};

  static Decoded<OneTimePreKey> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const OneTimePreKey&) const = default;
};

struct SignedPreKey {
  std::uint32_t id = 0;
  Key32 public_key{};
  Sig64 signature{};

  static Decoded<SignedPreKey> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const SignedPreKey&) const = default;
};

struct PqPreKey {
  std::uint32_t id = 0;
  bool last_resort = false;
  Bytes public_key;  // always 1,568 bytes once decoded
  Sig64 signature{};

  static Decoded<PqPreKey> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const PqPreKey&) const = default;
};

struct PreKeyBundle {
  DeviceAddress device;
  SignedPreKey signed_pre_key;
  PqPreKey pq_pre_key;
  std::optional<OneTimePreKey> one_time;

  static Decoded<PreKeyBundle> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const PreKeyBundle&) const = default;
};

struct PreKeyUpload {
  std::optional<SignedPreKey> signed_pre_key;
  std::optional<PqPreKey> last_resort;
  std::vector<OneTimePreKey> one_time;
  std::vector<PqPreKey> pq_one_time;

  static constexpr std::size_t kMaxKeys = 65'535;
  // Read by the relay (and the test relay); this client only writes it.
  static Decoded<PreKeyUpload> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const PreKeyUpload&) const = default;
};

}  // namespace ostrel::msg
