// Whether the live Telegram link should run at all: the owner's live
// switch and its command, the Telegram access mode (anything but read-only
// switches the link off and every send switch with it), and the automatic
// start that brings the helper up for a signed-in owner who switched live
// on and signed in to Telegram before.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::telegram_helper {

// The owner's folder resolves and holds `live-enabled` as a regular file.
bool live_on(const app::AppHandle& app, std::string_view owner_key);

// The body of `telegram_live_set_enabled`.
boost::asio::awaitable<std::expected<json::Json, std::string>> set_enabled(app::AppHandle app,
                                                                          std::string expected_owner, bool enabled);

// Stops the link and turns the send switch off in every owner's folder
// (real folders only; a link in `telegram-live` is skipped).
void access_off(const app::AppHandle& app);

// One round of the automatic start (the task runs it 45 s after start-up,
// then every 30 s).
boost::asio::awaitable<void> autostart_round(app::AppHandle app);
void spawn_autostart(const app::AppHandle& app);

// Starts the link's background tasks (the automatic start and the archive
// feed) in the program's setup step and registers the archive's media
// handling; a second call starts nothing.
void spawn(const app::AppHandle& app);

// Lets the message archive fetch Telegram media through the helper and open
// the sealed files when it uploads them.
void register_archive_media(const app::AppHandle& app);

}  // namespace ostrel::telegram_helper
