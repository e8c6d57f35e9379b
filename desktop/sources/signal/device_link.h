// The device link's pieces that stand on their own: reading the device-link
// address signal-cli prints first, and the QR image the owner scans with
// Signal on the phone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/process.h"
#include "desktop/sources/signal/signal_runner.h"

namespace ostrel::signal {

inline constexpr std::size_t kLinkLineLimit = 4'096;
inline constexpr char kUnsupportedLinkText[] = "Unsupported Signal link response";

// The trimmed address from the first output line (with its line feed, if
// any): an `sgnl://linkdevice` address carrying `uuid` and `pub_key`.
std::expected<std::string, std::string> link_address(std::string_view first_line);

// The address as a QR code (level M, quiet zone, at least 280 pixels), as
// an SVG data URI.
std::expected<std::string, std::string> qr_data_uri(std::string_view address);

// {id, status, qr, error} of an attempt.
json::Json link_view(const Link& link);

// Runs the `link` child of attempt `id`: reads the address it prints first,
// shows it as a QR code in the attempt while it is still linking, then
// waits for the phone within the link budget. Gives nothing when this
// computer was linked, else the reason it was not.
boost::asio::awaitable<std::expected<void, std::string>> link_child(Scope scope, Pair pair,
                                                                    process::SpawnOptions options, std::string id);

// The whole background attempt: `link_child`, then its outcome recorded in
// the attempt unless it was cancelled or replaced meanwhile.
// The guard of the operation lock is held until the outcome is recorded.
boost::asio::awaitable<void> link_task(Scope scope, Pair pair, process::SpawnOptions options, std::string id,
                                       app::AsyncLock::Guard guard);

}  // namespace ostrel::signal
