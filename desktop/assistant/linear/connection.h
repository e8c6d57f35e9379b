// Finding out how Linear can be reached, and making the connection.
//
// `discover_linear` runs the Linear tool server once with "discover" and
// hands its output to the interface unread. `connect_linear` takes the one
// connecting slot, moves the Linear generation (which stops a discovery in
// progress and the open turn bridges), opens a connection bridge, runs the
// tool server with "connect" and the chosen source, checks what it reports
// and saves the connection, unless the generation or the account moved
// meanwhile. The slot and the bridge are given back on every way out.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::linear {

inline constexpr char kUnknownSourceText[] = "Unknown Linear connection source";
inline constexpr char kAlreadyConnectingText[] = "Linear is already connecting. Finish or cancel that connection.";
inline constexpr char kBridgeUnavailableText[] = "Linear bridge unavailable";

boost::asio::awaitable<std::expected<json::Json, std::string>> discover_linear(app::AppHandle app,
                                                                               std::string expected_owner);

// `source`: "auto", "codex" or "direct"; none means "auto". Answers the
// status of the saved connection.
boost::asio::awaitable<std::expected<json::Json, std::string>> connect_linear(app::AppHandle app,
                                                                              std::string expected_owner,
                                                                              std::optional<std::string> source);

// linear_status, disconnect_linear, cancel_linear_connection,
// discover_linear and connect_linear.
void register_commands(app::CommandTable& table);

}  // namespace ostrel::linear
