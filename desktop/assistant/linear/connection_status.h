// Whether Linear is connected for the signed-in owner, and the owner's ways
// to end a connection: disconnecting removes the saved record, cancelling
// only moves the Linear generation so that a running attempt, its worker
// run and every open Linear bridge stop.
//
// The owner check behaves as the account guard does and gives the account
// generation read at its start; every command here passes it first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::linear {

inline constexpr char kConnectionChangedEvent[] = "linear-connection-changed";

// The account generation read before the check, once the expected owner is
// found to be the signed-in one.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                        std::string expected_owner);

// {connected, source, label, access: "read_write", generation}.
boost::asio::awaitable<std::expected<json::Json, std::string>> linear_status(app::AppHandle app,
                                                                             std::string expected_owner);

// Moves the generation, then removes the saved record and tells the windows.
boost::asio::awaitable<std::expected<void, std::string>> disconnect_linear(app::AppHandle app,
                                                                           std::string expected_owner);

// Moves the generation; nothing else.
boost::asio::awaitable<std::expected<void, std::string>> cancel_linear_connection(app::AppHandle app,
                                                                                  std::string expected_owner);

// Tells the windows that the owner's Linear connection changed.
void announce_change(const app::AppHandle& app, const std::string& owner);

}  // namespace ostrel::linear
