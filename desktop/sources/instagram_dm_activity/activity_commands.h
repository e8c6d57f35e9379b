// The owner's commands around contact updates from Instagram direct
// messages: ask for a read now, see the inbox, connection and pause, and
// turn the updates on or off (kept as the flag file in the account folder).
// None of them runs the worker.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::instagram_dm_activity {

inline constexpr char kInboxFirstText[] = "Turn on the Instagram inbox first";
inline constexpr char kTurnOffFailedText[] = "Could not turn off Instagram contact updates";

using CommandResult = std::expected<json::Json, std::string>;

boost::asio::awaitable<CommandResult> instagram_interaction_sync_now(app::AppHandle app, std::string expected_owner);
boost::asio::awaitable<CommandResult> instagram_inbox_view_status(app::AppHandle app, std::string expected_owner);
boost::asio::awaitable<CommandResult> instagram_interaction_sync_set(app::AppHandle app, std::string expected_owner,
                                                                     bool enabled);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_dm_activity
