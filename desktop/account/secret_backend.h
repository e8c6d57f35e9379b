// The seam between the program and the desktop's secret storage: secrets
// are read, written and removed by service and account, as uninterpreted
// bytes. The program uses SystemKeychain (the Secret Service through
// libsecret); tests and the command harness use MemorySecrets. Nothing
// above this seam knows which one it has, and no implementation ever puts a
// secret into a plain file.
//
// Results are keychain status codes, so callers can tell a missing item, a
// refused approval and an unreachable keyring apart.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::keychain {

using Status = std::int32_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kItemNotFound = -25300;
inline constexpr Status kDuplicateItem = -25299;
inline constexpr Status kInteractionNotAllowed = -25308;  // approval would need a prompt, or the gate is busy
inline constexpr Status kAuthFailed = -25293;
inline constexpr Status kUserCanceled = -128;
inline constexpr Status kNotAvailable = -25291;  // no keyring can be reached

// Whether an operation may ask the user (for example to unlock the keyring).
enum class Interaction { Never, Allowed };

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The stored bytes, or kItemNotFound when there is no item.
  virtual std::expected<SecretBytes, Status> read(std::string_view service, std::string_view account,
                                                  Interaction interaction) = 0;
  // Stores the bytes, replacing an earlier item. Never asks the user.
  virtual Status write(std::string_view service, std::string_view account, ByteView secret) = 0;
  // Removes the item; kItemNotFound when there was none. Never asks the user.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace ostrel::keychain
