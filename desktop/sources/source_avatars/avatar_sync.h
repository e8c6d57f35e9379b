// The background upload of stored source photos to the owner's account: the
// photos due are declared in batches of the worker's size, each photo the
// service asks for goes to its signed storage address and is confirmed, and
// the rows are marked uploaded; contacts linked to an Instagram account get
// its newest avatar as their photo while they have none or still show the
// one this program set. A run that finds the service away or the network
// down leaves its photos for later and, when a background task started it,
// runs once more after a wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::source_avatars {

enum class SyncOutcome { Off, Done, GrantRequired, Unavailable, Offline, Busy };

inline constexpr int kMaxSyncBatches = 25;
inline constexpr std::int64_t kUnavailableRetrySeconds = 14'400;
inline constexpr std::int64_t kOfflineRetrySeconds = 900;

std::string_view outcome_text(SyncOutcome outcome);

// One run for the owner under the account generation the caller checked.
boost::asio::awaitable<SyncOutcome> sync_run(app::AppHandle app, std::string owner, std::uint64_t generation);

// Starts a run in the background and returns at once; after "unavailable"
// or "offline" it runs once more after the wait, unless another task
// already waits or the account changed meanwhile.
void spawn_sync(const app::AppHandle& app, std::string owner);

// The declare request of one batch of due items.
json::Json declare_body(const std::vector<json::Json>& due);

// Whether a linked Instagram avatar may replace the contact's photo: when it
// has none, or still shows the one this program set (".../people/<person>/
// <auto digest>." in its address path).
bool auto_photo_allowed(std::string_view person_id, std::optional<std::string_view> current_photo,
                        std::optional<std::string_view> auto_sha256);

void register_sync_commands(app::CommandTable& table);

}  // namespace ostrel::source_avatars
