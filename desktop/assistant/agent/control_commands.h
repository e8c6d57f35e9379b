// What the interface does to the agent besides asking: stop, start or
// restart it, cancel a turn, add a message to a running turn, and read the
// stored turns.
//
// Stop, start and restart share one wind-down: the owner's running turns of
// this account generation are cancelled and waited for until they have left
// the turn slot, then the kept runtime session is ended. The agent stays
// stopped while the wind-down runs and after any failure of it; only a
// completed "start" or "restart" leaves it ready.
//
// A turn takes at most kMaxTurnSteers messages in all, since the store keeps
// no more with it; a further one is refused before it is queued.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kUnsupportedControlText[] = "Choose a supported agent control";
inline constexpr char kSignInFirstText[] = "Sign in first";
inline constexpr char kStopNotConfirmedText[] = "Agent stop is not confirmed. Try Stop again before starting.";
inline constexpr char kSteerRefusedText[] = "Message could not be added to this turn";
inline constexpr char kShortenSteerText[] = "Shorten your message (8 KB limit)";
inline constexpr char kTurnEndedText[] = "This turn is no longer running";
inline constexpr char kPermissionGoneText[] = "Permission request is no longer active";
inline constexpr char kPermissionUndeliveredText[] = "Permission response could not be delivered";
inline constexpr char kOptionNotOfferedText[] = "That choice was not offered. Choose one of: ";
inline constexpr std::size_t kMaxSteerIdCharacters = 64;
inline constexpr std::size_t kMaxSteerTextBytes = 8000;

// The fixed waits of the wind-down.
struct ControlLimits {
  std::chrono::milliseconds wind_down{20'000};
  std::chrono::milliseconds poll{30};
};

// `action` is exactly "start", "stop" or "restart".
boost::asio::awaitable<std::expected<void, std::string>> control_ostrel_agent(app::AppHandle app,
                                                                              std::string expected_owner,
                                                                              std::string action,
                                                                              ControlLimits limits = {});

// Sets the cancelled flag of the turn with this run id, if it runs.
boost::asio::awaitable<void> cancel_ostrel_turn(app::AppHandle app, std::string run_id);

// "sent" when the message was queued for the turn, "unsupported" when the
// runtime has not confirmed that it takes messages mid-turn.
boost::asio::awaitable<std::expected<std::string, std::string>> steer_ostrel_turn(app::AppHandle app,
                                                                                  std::string expected_owner,
                                                                                  std::string run_id,
                                                                                  std::string steer_id,
                                                                                  std::string text);

// Hands the owner's answer to a permission request of the running turn
// `run_id`, without waiting. An id beginning "browser:" answers one of the
// program's own reviews instead, which must belong to that run.
boost::asio::awaitable<std::expected<void, std::string>> answer_ostrel_permission(app::AppHandle app,
                                                                                 std::string expected_owner,
                                                                                 std::string run_id,
                                                                                 std::string request_id,
                                                                                 std::string option_id);

// The worker's stored turns ({"turns", "hasMore"}) with "activeRun" (the run
// id of the owner's running turn, or null) and "agentStopped". Turns stored
// as running are marked interrupted first when none of the owner's runs.
boost::asio::awaitable<std::expected<json::Json, std::string>> ostrel_agent_history(app::AppHandle app,
                                                                                   std::string expected_owner);

}  // namespace ostrel::ostrel_agent
