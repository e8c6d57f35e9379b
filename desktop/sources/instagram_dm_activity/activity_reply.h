// The worker's direct-message activity, read with every value checked: the
// reply (`parse_reply`), the recent-interactions snapshot made of its rows
// (`snapshot_in_zone`, one row per person, dated in the given time zone)
// and the send routes (`routes`, one thread per person, none for a person
// with several). No message text is ever part of it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <date/tz.h>

#include "core/json.h"

namespace ostrel::instagram_dm_activity {

inline constexpr char kFormatText[] = "Instagram activity was not in the expected format";
inline constexpr char kCoverageText[] =
    "Instagram reports only the newest message per direct thread: one direction and time per contact per read. "
    "Groups, vanish mode and message text are excluded.";
inline constexpr std::size_t kMaxThreads = 200;
inline constexpr std::int64_t kWindowSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kFutureSlack = 300;
inline constexpr double kLatestTime = 32'503'680'000.0;
inline constexpr std::size_t kMaxErrorBytes = 80;

namespace reply {
struct Activity {
  json::Json activity;
  std::optional<bool> inbox;
};
struct Skipped {
  std::string reason;
  std::optional<double> retry_at;
  std::optional<bool> inbox;
};
struct Failed {
  std::string error;
};
}  // namespace reply
using ActivityReply = std::variant<reply::Activity, reply::Skipped, reply::Failed>;

struct Routes {
  std::vector<std::pair<std::string, std::string>> routes;  // person, thread
  std::vector<std::string> ambiguous;
};

// `succeeded`: the worker exited with status 0.
ActivityReply parse_reply(const json::Json& reply, bool succeeded);
std::expected<json::Json, std::string> snapshot_in_zone(const json::Json& activity, std::int64_t now,
                                                        const date::time_zone* zone);
std::expected<Routes, std::string> routes(const json::Json& activity);

}  // namespace ostrel::instagram_dm_activity
