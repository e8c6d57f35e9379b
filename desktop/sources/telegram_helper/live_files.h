// What the live Telegram link keeps outside memory: the owner's helper
// account folder with its switch files, the helper executable, the owner's
// API credentials and session store key in the keychain, and whether the
// Telegram message archive is on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/telegram_helper/telegram_protocol.h"

namespace ostrel::telegram_helper {

namespace fs = std::filesystem;

inline constexpr char kHelperName[] = "ostrel-telegram-helper";
inline constexpr char kLiveSwitch[] = "live-enabled";
inline constexpr char kSendSwitch[] = "send-from-ostrel-v1";
inline constexpr char kCredentialsItem[] = "telegram-api";
inline constexpr char kStoreKeyItem[] = "telegram-session-store";
inline constexpr char kSaveFailedText[] = "Could not save the Telegram API credentials in the keyring";

// The helper executable in the data folder's helpers/; nothing without a
// data folder.
std::optional<fs::path> helper_path(const app::AppHandle& app);
// The owner's helper account folder: telegram-live/ and 32 hex digits of a
// hash of the owner key; nothing without a data folder. Creates nothing.
std::optional<fs::path> owner_dir(const app::AppHandle& app, std::string_view owner_key);

// A marker is on when it is a regular file (a link is not followed).
bool switch_on(const fs::path& folder, std::string_view marker);
// On: creates the empty marker (mode 0600) in the prepared folder; off:
// removes it. True when the marker is as asked.
bool set_switch(const fs::path& folder, std::string_view marker, bool on);

// The send switch holds the binding of the account it was turned on for.
bool send_switch(const fs::path& folder);
bool set_send_switch(const fs::path& folder, bool on);

struct Credentials {
  std::int64_t api_id = 0;
  std::string api_hash;  // wiped when dropped

  Credentials() = default;
  Credentials(std::int64_t api_id, std::string api_hash) : api_id(api_id), api_hash(std::move(api_hash)) {}
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;
  ~Credentials();
};

// The stored credentials in their normal form; any failure reads as none.
std::optional<Credentials> credentials(const app::AppHandle& app, std::string_view owner_key);
// Stores {"apiHash":…,"apiId":…}; the values were checked by the caller.
std::expected<void, std::string> save_credentials(const app::AppHandle& app, std::string_view owner_key,
                                                  std::int64_t api_id, std::string_view api_hash);
void delete_credentials(const app::AppHandle& app, std::string_view owner_key);
// The owner's helper store key as 64 hex digits, made on first use.
std::optional<std::string> store_key(const app::AppHandle& app, std::string_view owner_key);
// Credentials and store key together, for a run's opening line.
std::optional<Secrets> secrets(const app::AppHandle& app, std::string_view owner_key);

// The start of the history window when the Telegram archive is on.
boost::asio::awaitable<std::optional<std::int64_t>> archive_ready(app::AppHandle app, std::string owner_key,
                                                                  std::uint64_t generation);

}  // namespace ostrel::telegram_helper
