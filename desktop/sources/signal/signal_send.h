// Sending one reviewed message through signal-cli as the linked device. The
// send switch is a marker file in the owner's data directory naming the
// linked account; a send starts only while access is on, the account has
// not changed and the marker names the account signal-cli is linked as,
// and it stops the moment any of that changes. The text goes to signal-cli
// on standard input only, never as an argument. Once signal-cli has started,
// any failure is reported as unknown: the message may have left.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/process.h"
#include "desktop/sources/signal/signal_runner.h"

namespace ostrel::signal {

inline constexpr char kSubmittedText[] = "Signal accepted the message from Ostrel; delivery is unverified";
inline constexpr std::size_t kMaxTextBytes = 8'000;

inline constexpr char kRouteText[] =
    "Choose one direct Signal conversation that Ostrel has received on this device. Read recent activity in "
    "Integrations → Signal first; groups are not supported.";
inline constexpr char kSwitchOffText[] = "Turn on “Send Signal messages from Ostrel” in Integrations → Signal first";

enum class SendState { Submitted, NotStarted, Unknown };

struct SendOutcome {
  SendState state = SendState::NotStarted;
  std::optional<std::string> message;  // only for Submitted
};

// The account the send marker names, when it names a valid one.
std::optional<std::string> marker_account(const std::filesystem::path& data_dir);
std::expected<void, std::string> write_marker(const std::filesystem::path& data_dir, std::string_view account);

// "signal:" and the recipient of `peer`, when exactly one of the recent
// records is that peer's conversation.
std::expected<std::string, std::string> route_for(const json::Json& records, std::string_view peer);
// The recipient of a route, when it is "signal:" and a valid recipient.
std::optional<std::string> parse_route(std::string_view route);

struct RouteReview {
  std::string route;
  std::string fingerprint;
};

// The route and its fingerprint, which also covers the sending account and
// whether the send switch is on for it; strict refuses a switch that is off
// or bound to another account.
std::expected<RouteReview, std::string> review_with(const std::filesystem::path& data_dir, bool access_on,
                                                    const json::Json& records, std::string_view peer,
                                                    std::string_view linked_account, bool strict);

process::SpawnOptions send_command(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                   std::string_view account, std::string_view recipient);

SendOutcome classify_send(bool exited_normally, int code, std::string_view out, std::string_view err);

boost::asio::awaitable<SendOutcome> send_text(Scope scope, std::filesystem::path data_dir,
                                              std::uint64_t account_generation, std::string account,
                                              std::string recipient, std::string text);

}  // namespace ostrel::signal
