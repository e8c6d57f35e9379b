// Keeping the desktop program up to date. A background task, started once
// at start-up when updating is on, asks the updater every six hours whether
// the feed names a newer version; when it does, it downloads the signed
// archive at once, saves it in the updates folder under a fixed name with
// the digest of its content, and tells the `main` window through one
// "ostrel-update" event that the update is ready (or that its download
// failed). The owner installs it with `app_update_install`, which uses the
// saved archive only while its content still has that digest and otherwise
// downloads and verifies it again; `app_update_status` gives the notice.
//
// Nothing unverified is installed: the updater hands over archive bytes only
// once their signature verified, and a saved archive is the same bytes by
// its SHA-256. The updater's own failure texts reach only the standard error
// stream; the owner sees the fixed sentences below.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/updates/update_state.h"

namespace ostrel::app_update {

inline constexpr char kUpdateEvent[] = "ostrel-update";
inline constexpr char kMainWindow[] = "main";
inline constexpr char kDisableVariable[] = "OSTREL_DISABLE_UPDATER";
inline constexpr char kUpdatesFolder[] = "updates";

inline constexpr char kDownloadFailedText[] =
    "The download didn't finish. Ostrel will try again later, or you can try now.";
inline constexpr char kUpdatesOffText[] = "Updates install only in signed Ostrel releases.";
inline constexpr char kInstallFailedText[] =
    "Ostrel couldn't install the update. Your current version is unchanged. Try again.";
inline constexpr char kNoCacheFolderText[] = "The application cache folder is unknown";

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21'600};
inline constexpr std::size_t kMaxNotesChars = 4000;

// Whether updating is on: the program carries the release identifier and
// `OSTREL_DISABLE_UPDATER` is unset, not text, empty or exactly "0".
bool enabled_for(const app::AppHandle& app);
// The same decision from its two inputs; `disable` is the variable's value
// (nullptr when unset).
bool enabled_for(std::string_view identifier, const char* disable);

// The "updates" folder inside the application cache folder.
std::expected<std::filesystem::path, std::string> updates_dir(const app::AppHandle& app);
// Deletes the folder with everything in it; every error is ignored.
void clear_dir(const std::filesystem::path& dir);

// "Ostrel_" + the version with every character other than an ASCII letter,
// digit, "+", "-" or "." turned into "_" + ".app.tar.gz".
std::string archive_name(std::string_view version);

// The release notes worth showing: trimmed, none when empty or only
// "Ostrel <version>", cut to 4000 characters with "…" when longer.
std::optional<std::string> clean_notes(const std::optional<std::string>& notes, std::string_view version);

Digest sha256(ByteView bytes);

// Starts the background task and returns at once; it runs until the end of
// the program.
void spawn(const app::AppHandle& app);

// The task with its two waits: the folder emptied, `first` waited, then a
// check cycle every `interval`.
boost::asio::awaitable<void> check_periodically(app::AppHandle app, std::chrono::milliseconds first,
                                                std::chrono::milliseconds interval);

// One check cycle: the outcome of a cycle that found and took up a version
// is in the state and in the event; an error means the check itself failed.
boost::asio::awaitable<std::expected<void, std::string>> check_once(const app::AppHandle& app);

// The bytes of a saved archive when its content is still the one verified.
std::expected<Bytes, std::string> read_verified(const SavedArchive& saved);

// `app_update_status` and `app_update_install`.
void register_commands(app::CommandTable& table);

}  // namespace ostrel::app_update
