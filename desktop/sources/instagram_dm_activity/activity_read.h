// The owner's Instagram message activity as a message source of the
// interaction sync: one background run of the worker's "inbox_activity"
// under the operation lock, its reply turned into the recent-interactions
// snapshot and the send routes, and what to do after a skip or a failure.
// Also the owner's access entry (inbox and sync switches), kept in step
// with the account folder, and the state of the owner's "Sync now".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram_dm_activity/activity_gate.h"

namespace ostrel::instagram_dm_activity {

inline constexpr char kAccessOffText[] = "ACCESS_OFF";
inline constexpr char kCancelledText[] = "Cancelled";
inline constexpr char kSourceUnavailableText[] = "source_unavailable";
inline constexpr char kPausedCode[] = "instagram_paused";
inline constexpr char kDisconnectedCode[] = "instagram_disconnected";
inline constexpr char kInboxDisabledCode[] = "inbox_disabled";
inline constexpr std::uint64_t kWorkerTimeoutSeconds = 120;

using Seconds = std::chrono::duration<double>;

namespace outcome {
struct Rows {
  json::Json snapshot;
};
struct NotDue {
  Seconds wait;
};
struct Held {
  std::string code;
  Seconds wait;
};
struct Unavailable {
  std::string reason;
};
}  // namespace outcome
using ReadOutcome = std::variant<outcome::Rows, outcome::NotDue, outcome::Held, outcome::Unavailable>;

boost::asio::awaitable<ReadOutcome> read(app::AppHandle app, std::string owner, std::uint64_t generation,
                                         bool forced);
boost::asio::awaitable<std::expected<Force, std::string>> force_status(app::AppHandle app, std::string owner);
std::expected<void, std::string> ensure_restored(const app::AppHandle& app, const std::string& owner);
void observe_inbox(const app::AppHandle& app, const std::string& owner, bool inbox);

}  // namespace ostrel::instagram_dm_activity
