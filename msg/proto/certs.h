// Device certificates and device lists, both signed by the account key. A
// decoder checks only the format; `verify` checks the rules and signatures
// and answers false for every failure. Agent certificates are read and
// verified, never issued here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msg/proto/codec.h"
#include "msg/proto/ids.h"
#include "msg/proto/sig.h"

namespace ostrel::msg {

enum class DeviceKind : std::uint8_t { Device = 1, Agent = 2 };

struct AgentDelegation {
  static constexpr std::size_t kMaxIntents = 32;
  static constexpr std::size_t kMaxIntentName = 64;
  static constexpr std::uint8_t kScopes = 3;

  std::vector<std::string> allowed_intents;
  std::uint8_t contact_scope = 0;  // 0, 1 or 2, written as it is
  std::uint64_t from_ms = 0;
  std::uint64_t until_ms = 0;

  static Decoded<AgentDelegation> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const AgentDelegation&) const = default;
};

struct DeviceCert {
  static constexpr std::size_t kMaxLabel = 64;

  Handle handle;
  std::uint32_t device_id = 0;
  DeviceKind kind = DeviceKind::Device;
  Key32 identity_key{};  // X25519
  Key32 signing_key{};   // Ed25519
  std::uint64_t created_ms = 0;
  std::uint32_t revision = 0;
  std::optional<std::string> label;
  std::optional<AgentDelegation> delegation;
  Sig64 signature{};

  // The label cut to `kMaxLabel` bytes at a character boundary, so that
  // the certificate stays readable.
  static std::string fit_label(std::string_view label);
  static DeviceCert issue(const SigningKey& account, Handle handle, std::uint32_t device_id, const Key32& identity_key,
                          const Key32& signing_key, std::uint64_t created_ms, std::uint32_t revision,
                          std::optional<std::string> label);
  bool verify(ByteView account_key) const;

  void put_unsigned(Writer& writer) const;
  static Decoded<DeviceCert> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const DeviceCert&) const = default;
};

struct DeviceList {
  static constexpr std::size_t kMaxDevices = 16;

  Handle handle;
  Key32 account_key{};
  std::uint64_t version = 0;
  std::uint64_t issued_ms = 0;
  std::vector<DeviceCert> devices;
  Sig64 signature{};

  static DeviceList issue(const SigningKey& account, Handle handle, std::uint64_t version, std::uint64_t issued_ms,
                          std::vector<DeviceCert> devices);
  // Checks against the account key the list carries; trusting that key is
  // the caller's decision.
  bool verify() const;
  const DeviceCert* device(std::uint32_t device_id) const;

  void put_unsigned(Writer& writer) const;
  static Decoded<DeviceList> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const DeviceList&) const = default;
};

}  // namespace ostrel::msg
