// The pause switch of automatic replies: one process-wide flag kept across
// restarts by the marker "auto-reply-paused" in the application data folder,
// flipped from the interface (`auto_reply_pause`) or the menu-bar entry,
// and read by everything that drafts or sends on its own. Also the status
// fields that go with the engine's state to the interface, and the Cancel of
// a countdown notification.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::auto_reply {

inline constexpr char kPauseMarker[] = "auto-reply-paused";
inline constexpr char kNotificationCancelReason[] = "You cancelled it from the notification";

std::optional<std::filesystem::path> pause_file(const app::AppHandle& app);
// Whether automatic replies are paused; the first call reads the marker.
bool paused(const app::AppHandle& app);
// Sets the flag, writes or removes the marker (failures ignored) and emits
// the change event with the latest tick's owner (or null) and the value.
void set_paused(const app::AppHandle& app, bool value);
bool auto_reply_pause(const app::AppHandle& app, bool value);
void toggle_pause_from_menu(const app::AppHandle& app);

// Whether the Messages source may be read, and sent to.
bool messages_readable(const app::AppHandle& app);
bool messages_sendable(const app::AppHandle& app);

// The state object with `paused`, `canSend` and `canRead` set; brings the
// menu entry in line with the flag.
json::Json with_status(const app::AppHandle& app, json::Json state);

// The owner of the latest tick, if any.
std::optional<std::string> recorded_owner(const app::AppHandle& app);
void record_owner(const app::AppHandle& app, std::string owner);

// Cancels a held reply from its notification under the latest tick's owner;
// nothing when no tick has run. The outcome is dropped.
boost::asio::awaitable<void> notification_action(app::AppHandle app, std::string item,
                                                 std::optional<std::string> owner);
// The notification layer's Cancel: starts `notification_action` as a task.
void cancel_from_notification(const app::AppHandle& app, const std::string& item);

}  // namespace ostrel::auto_reply
