// Session slots: the owner's sign-in ("ostrel-user") and one slot per grant
// purpose, each a `Session` kept as one keychain item (service: the
// application identifier and ".ostrel-account"; account: the slot name)
// behind the account state's session cache. Every other account operation
// creates, renews and removes sessions only through these operations.
//
// Slot operations run one at a time under the cache lock, including their
// keychain call. Only the account unlock reads with interaction allowed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "desktop/account/secret_backend.h"
#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kUserSlot[] = "ostrel-user";
inline constexpr char kAccountService[] = "ostrel-account";

inline constexpr char kCacheUnavailableText[] = "Saved sign-in is unavailable";
inline constexpr char kApprovalNeededText[] = "Ostrel saved sign-in requires keyring approval";
inline constexpr char kKeychainFailedText[] = "Ostrel could not access the keyring";
inline constexpr char kUnreadableText[] = "Stored sign-in is unreadable. Sign out and reconnect.";
inline constexpr char kEncodeFailedText[] = "Could not encode sign-in";
inline constexpr char kSaveFailedText[] =
    "Could not save sign-in in the keyring. Start or unlock your keyring (for example GNOME Keyring, which your desktop "
    "session usually starts and unlocks when you log in), then sign in again.";
inline constexpr char kRemoveFailedText[] = "Could not remove sign-in from the keyring";

// The slot's session; nothing for an empty slot.
std::expected<std::optional<Session>, std::string> load_slot_mode(const app::AppHandle& app, std::string_view slot,
                                                                  keychain::Interaction interaction);
std::expected<void, std::string> save_slot(const app::AppHandle& app, std::string_view slot, const Session& session);
std::expected<void, std::string> clear_slot(const app::AppHandle& app, std::string_view slot);

// The slot's stored bytes, known to read as a Session; the cache's load step.
std::expected<std::optional<SecretBytes>, std::string> read_session_bytes(const app::AppHandle& app,
                                                                          std::string_view slot,
                                                                          keychain::Interaction interaction);

// The keychain service of the slots.
std::string service(const app::AppHandle& app);
// The application identifier, the first part of every keychain service name.
std::string application_identifier(const app::AppHandle& app);
// The secret storage of this application.
keychain::SecretBackend& secrets(const app::AppHandle& app);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now();
// The API resource: the issuer followed by "/api/v1".
std::string default_resource(const app::AppHandle& app);

}  // namespace ostrel::ostrel_account
