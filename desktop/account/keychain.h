// The program's only road to its secrets. Every operation passes through one
// process-wide interaction gate, so at most one keychain call runs at a time:
// background operations (which never let the keyring ask the user) queue
// behind each other, while the one interactive read neither waits nor lets
// anything overlap it: whoever meets it fails at once with
// kInteractionNotAllowed instead of queueing behind a prompt.
//
// The raw operations report keychain statuses; the `*_secret` operations are
// the text-level form used by feature stores ("Keychain unavailable", ...).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "desktop/account/secret_backend.h"

namespace ostrel::keychain {

inline constexpr char kReadFailedText[] = "Keyring unavailable";
inline constexpr char kWriteFailedText[] = "Could not save to the keyring";
inline constexpr char kDeleteFailedText[] = "Could not remove from the keyring";

// Background operations: they wait for a running background operation and
// fail at once while the interactive read runs.
std::expected<SecretBytes, Status> read_password(SecretBackend& backend, std::string_view service,
                                                 std::string_view account);
Status write_password(SecretBackend& backend, std::string_view service, std::string_view account, ByteView secret);
Status delete_password(SecretBackend& backend, std::string_view service, std::string_view account);

// The one read that may ask the user; it fails at once unless the gate is idle.
std::expected<SecretBytes, Status> unlock_password(SecretBackend& backend, std::string_view service,
                                                   std::string_view account);

// Text-level operations: absence is not an error for read and delete.
std::expected<std::optional<SecretBytes>, std::string> read_secret(SecretBackend& backend, std::string_view service,
                                                                   std::string_view account);
std::expected<void, std::string> write_secret(SecretBackend& backend, std::string_view service,
                                              std::string_view account, ByteView secret);
std::expected<void, std::string> delete_secret(SecretBackend& backend, std::string_view service,
                                               std::string_view account);

// The name of a storage namespace as used on this installation.
std::string namespace_name(std::string_view name);

}  // namespace ostrel::keychain
