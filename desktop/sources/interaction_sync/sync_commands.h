// The interface's commands of the interaction sync and of the saved recent
// interactions: `interaction_sync_status`, `interaction_sync_configure`,
// `interaction_sync_now`, `saved_recent_interactions`,
// `recent_local_interactions` and `control_recent_ingestion`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/command_table.h"

namespace ostrel::interaction_sync {

// Per source: whether sync is on, the engine's last status for the owner
// and the worker's saved run state. Fails only on the owner check, the
// grant question or an account change.
boost::asio::awaitable<std::expected<json::Json, std::string>> interaction_sync_status(app::AppHandle app,
                                                                                      std::string expected_owner);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::interaction_sync

namespace ostrel::recent_interactions {

inline constexpr char kEnableToOpenText[] = "Enable Read only before opening saved metadata";
inline constexpr char kEnableToRetryText[] = "Enable Read only before retrying saved metadata";
inline constexpr char kReplacedText[] = "A newer source import has replaced this operation";
inline constexpr char kEnableToReadText[] = "Enable Read only for this app before reading recent activity";
inline constexpr char kClockUnavailableText[] = "Computer clock unavailable";
inline constexpr char kReaderStoppedText[] = "Source reader stopped";
inline constexpr char kStorage[] = "encrypted_local_observation";

boost::asio::awaitable<std::expected<json::Json, std::string>> saved_recent_interactions(app::AppHandle app,
                                                                                        std::string expected_owner,
                                                                                        std::string source,
                                                                                        std::string access_mode);
// A fresh read of the Messages or WhatsApp database, imported as encrypted
// observations; answers the stored snapshot with `owner`. A failed read
// leaves the unavailable placeholder remembered and answers its own text.
boost::asio::awaitable<std::expected<json::Json, std::string>> recent_local_interactions(app::AppHandle app,
                                                                                        std::string expected_owner,
                                                                                        std::string source,
                                                                                        std::string access_mode);
boost::asio::awaitable<std::expected<json::Json, std::string>> control_recent_ingestion(
    app::AppHandle app, std::string expected_owner, std::string source, std::string access_mode, std::string job,
    bool cancel);

}  // namespace ostrel::recent_interactions
