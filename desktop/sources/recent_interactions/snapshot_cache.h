// The latest saved recent-interaction snapshot of each source, as agent
// turns and the people tools read it.
//
// `remember_snapshot` keeps a snapshot in memory for one owner and account
// generation (another owner or generation empties the cache first) and sets
// its `owner`. `saved_snapshot` answers from memory, else asks the worker
// (`source_snapshot`) without remembering the answer: nothing when the
// worker has no snapshot, and the unavailable placeholder
// {"status":"unavailable","checkedAt"} when it cannot answer. Both fail only
// with "Ostrel account changed" or, once the cache was damaged,
// "Recent activity unavailable".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::recent_interactions {

inline constexpr char kRecentUnavailableText[] = "Recent activity unavailable";
inline constexpr char kAccountChangedText[] = "Ostrel account changed";

using SnapshotResult = std::expected<json::Json, std::string>;
using SavedResult = std::expected<std::optional<json::Json>, std::string>;

SnapshotResult remember_snapshot(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                                 const std::string& source, json::Json snapshot);

boost::asio::awaitable<SavedResult> saved_snapshot(app::AppHandle app, std::string owner, std::string source,
                                                   std::uint64_t generation);

// {"status":"unavailable","checkedAt":now}.
json::Json unavailable_placeholder(std::int64_t now);

}  // namespace ostrel::recent_interactions
