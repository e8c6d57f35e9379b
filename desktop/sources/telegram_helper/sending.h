// Sending one reviewed text to one Telegram user through the owner's
// running helper.
//
// `send_text` takes the owner key, the message id (a UUID, either letter
// case), the Telegram user id and the text, and gives one status:
//   "submitted"    the helper handed the message to Telegram (delivery to
//                  the recipient is unverified);
//   "not_started"  nothing reached the helper: a check failed (id, user,
//                  text, the user is not a direct peer the live connection
//                  received, no direct send account) or no run took it;
//   "unknown"      it may have gone out: the helper did not answer within
//                  the send wait, or the answer was lost.
// Sends go one at a time (the state's send lock).
//
// Before that, the message actions review the route with `send_review`
// (strict when they prepare, not strict when the owner confirms) and compare
// the fingerprints; `peer_id` gives the user id of a saved peer key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::telegram_helper {

inline constexpr char kSubmitted[] = "submitted";
inline constexpr char kNotStarted[] = "not_started";
inline constexpr char kUnknown[] = "unknown";

inline constexpr char kRouteText[] =
    "Choose one direct Telegram chat that Ostrel's live connection has received. Groups, channels, bots and secret "
    "chats are not supported.";
inline constexpr char kSendSwitchText[] =
    "Turn on \u201cSend Telegram messages from Ostrel\u201d in Settings \u2192 Local app access \u2192 Telegram";

boost::asio::awaitable<std::string> send_text(app::AppHandle app, std::string owner_key, std::string message_id,
                                              std::string user_id, std::string text);

// The user id of `telegram:user:<id>`, or nothing.
std::optional<std::string> peer_id(std::string_view peer_key);

// "tg:<id>" when exactly one known direct peer has the id, else the route
// error text.
template <typename Peers>
std::expected<std::string, std::string> route_for(const Peers& known, std::string_view peer_key) {
  auto id = peer_id(peer_key);
  if (!id || known.count(*id) != 1) return std::unexpected(std::string(kRouteText));
  return "tg:" + *id;
}

// The SHA-256 (lower-case hex) over a fixed label, the route, the direct
// send account (empty when none) and the readiness, joined by zero bytes.
std::string review_fingerprint(std::string_view route, std::string_view account, bool ready);

struct Review {
  std::string route;
  std::string fingerprint;
};

boost::asio::awaitable<std::expected<Review, std::string>> send_review(app::AppHandle app, std::string owner_key,
                                                                       std::string peer_key, bool strict);

// The body of `telegram_live_set_send`: turns the send switch on or off and
// answers the live status.
boost::asio::awaitable<std::expected<json::Json, std::string>> set_send(app::AppHandle app, std::string expected_owner,
                                                                       bool enabled);

}  // namespace ostrel::telegram_helper
