// Reviewed Instagram sends, the desktop half: the per-account send switch
// (the file "dm-send-enabled"), the routes file that names the one direct
// thread with each person, the review that turns a person into a route and
// a fingerprint, and the one worker run of a confirmed send, whose outcome
// is "not_started", "submitted" or "unknown". Nothing is ever retried.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr char kConnectFirstText[] = "Connect Instagram first";
inline constexpr char kSwitchOnFirstText[] =
    "Turn on \u201cSend Instagram messages from Ostrel\u201d in Settings first";
inline constexpr char kSyncFirstText[] =
    "Sync Instagram DM activity first (Settings \u2192 Instagram DMs \u2192 Sync now), then try again";
inline constexpr char kAmbiguousText[] =
    "There is more than one Instagram conversation with this person. Open Instagram to reply.";
inline constexpr char kTurnOffFailedText[] = "Could not turn off Instagram sending";
inline constexpr char kSubmittedText[] = "Instagram accepted the message from Ostrel; delivery is unverified";
inline constexpr std::uint64_t kSendTimeout = 45;
inline constexpr std::chrono::seconds kSendLockWait{20};

// The Instagram account the folder's cache belongs to.
std::optional<std::string> bound_account(const std::filesystem::path& root);

struct SendReview {
  std::string route;
  std::string fingerprint;
};
boost::asio::awaitable<std::expected<SendReview, std::string>> send_review(app::AppHandle app, std::string owner,
                                                                           std::string person, bool enforce);
std::optional<std::pair<std::string, std::string>> parse_route(std::string_view route);

struct SendOutcome {
  std::string state;  // "not_started", "submitted" or "unknown"
  std::optional<std::string> message;
};
SendOutcome parse_send(std::string_view output, bool exited_ok);
boost::asio::awaitable<SendOutcome> send_dm(app::AppHandle app, std::string owner, std::uint64_t generation,
                                            std::string thread, std::string person, std::string text,
                                            std::string client_request_id,
                                            std::chrono::milliseconds lock_wait = kSendLockWait,
                                            std::chrono::milliseconds run_limit = std::chrono::seconds(kSendTimeout));

std::expected<json::Json, std::string> send_status(const app::AppHandle& app, const std::string& owner);
boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_send_status(app::AppHandle app,
                                                                                     std::string expected_owner);
boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_send_set(app::AppHandle app,
                                                                                  std::string expected_owner,
                                                                                  bool enabled);

std::expected<void, std::string> save_routes(const std::filesystem::path& root, const std::string& account,
                                             const std::vector<std::pair<std::string, std::string>>& routes,
                                             const std::vector<std::string>& ambiguous);

}  // namespace ostrel::instagram
