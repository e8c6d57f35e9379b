// What the desktop prepares before every worker exchange: the owner's private
// store folder, the owner lock beside the database, and the 32-byte store
// key. The desktop owns all three; the worker only ever receives the
// database path and the key.
//
// The folder is `encrypted-life/<owner hash>` in the application data
// folder (mode 0700), holding `life.db` and its lock file `life.lock`. The
// key lives in the keychain (service: the application identifier and
// ".local-replica-key"; account: the owner hash). Nothing here repairs: wrong
// permissions are reported, never changed, and a missing key beside an
// existing database is reported, never replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "desktop/account/secret_backend.h"
#include "desktop/app/app_handle.h"
#include "desktop/local_store/local_store_state.h"

namespace ostrel::local_store {

inline constexpr char kStoreFolder[] = "encrypted-life";
inline constexpr char kDatabaseFile[] = "life.db";
inline constexpr char kKeyService[] = "local-replica-key";
inline constexpr std::size_t kKeyBytes = 32;

inline constexpr char kUnavailableText[] = "Local storage unavailable";
inline constexpr char kCreateFailedText[] = "Could not create private local storage";
inline constexpr char kPermissionText[] = "Local storage permission needs attention";
inline constexpr char kLockUnavailableText[] = "Local storage lock unavailable";
inline constexpr char kLockNotPrivateText[] = "Local storage lock is not private";
inline constexpr char kInUseText[] = "Local storage is in use by another Ostrel process";
inline constexpr char kKeychainLockedText[] = "The keyring could not unlock local storage";
inline constexpr char kKeyMissingText[] = "The encryption key is missing; saved data was preserved";
inline constexpr char kKeyUnavailableText[] = "Encryption key unavailable";
inline constexpr char kKeyProtectFailedText[] = "Could not protect the local encryption key";
inline constexpr char kKeyVerifyFailedText[] = "Could not verify the encryption key";

struct StorePath {
  std::filesystem::path database;
  std::string owner_hash;  // lower-case hexadecimal SHA-256 of the owner
};

// Prepares the owner's folder under `data_dir` and gives the database path.
std::expected<StorePath, std::string> private_path(const std::optional<std::filesystem::path>& data_dir,
                                                   std::string_view owner);
std::expected<StorePath, std::string> private_path(const app::AppHandle& app, std::string_view owner);

// The lock file beside a database: its name with the extension "lock".
std::filesystem::path lock_path(const std::filesystem::path& database);

// Holds the owner lock for `owner`, releasing another owner's first. Runs
// only while the bridge's lock is held.
std::expected<void, std::string> retain_owner_lock(std::optional<HeldOwnerLock>& held, std::string_view owner,
                                                   const std::filesystem::path& database);
void release_owner_lock(std::optional<HeldOwnerLock>& held);

// The owner's store key, created on first use while no database exists.
std::expected<SecretBytes, std::string> key(keychain::SecretBackend& secrets, std::string_view identifier,
                                            std::string_view owner_hash, const std::filesystem::path& database);
std::expected<SecretBytes, std::string> key(const app::AppHandle& app, std::string_view owner_hash,
                                            const std::filesystem::path& database);

// Waits for any exchange in progress, then releases the owner lock.
boost::asio::awaitable<void> lock_after_sign_out(app::AppHandle app);

}  // namespace ostrel::local_store
