// The two commands of the relationship sync: `instagram_relationships_sync_status`
// reports the state and nudges a sweep; `instagram_relationships_sync_set`
// turns the sync on, or off (which stops a running sync, clears the queue
// and deletes what was mirrored). Both answer with the status object.
// Also the answer the posts and Stories mirror asks for after its own
// deletion: whether this sync still needs the `social` grant.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/instagram_relationships_sync/records.h"

namespace ostrel::instagram_relationships_sync {

inline constexpr char kFinishDeletingText[] = "Finish deleting previously synced followers first.";
inline constexpr char kStillStoppingText[] = "Followers sync is still stopping. Try again shortly.";

using JsonResult = std::expected<json::Json, std::string>;

boost::asio::awaitable<JsonResult> status_value(app::AppHandle app, std::string owner, std::uint64_t generation);
boost::asio::awaitable<JsonResult> instagram_relationships_sync_status(app::AppHandle app, std::string expected_owner);
boost::asio::awaitable<JsonResult> instagram_relationships_sync_set(app::AppHandle app, std::string expected_owner,
                                                                    bool enabled);

// True when the sync was turned off and has no deletion outstanding, the one
// state in which it no longer needs the `social` grant.
bool off_with_nothing_outstanding(const Settings& settings);
// The same over the stored settings; false when they cannot be read.
boost::asio::awaitable<bool> releases_social_grant(app::AppHandle app, std::string owner, std::uint64_t generation);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_relationships_sync
