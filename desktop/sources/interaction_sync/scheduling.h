// What the interaction sync task shares with the rest of the program, and
// the rules that time it.
//
// `InteractionSyncState` holds the lanes (one run per owner and source at a
// time, only ever tried, never waited for), the status board of the current
// owner, the Instagram sync-now request, and the wake and stop flags. Each
// lock is held for a lookup or an update only, never across a wait.
//
// `next_wait` and `wait_for` give the pause before a source is visited again;
// `pass_end_wait` the task's wait between passes, counting only the sources
// still enabled, so that a source turned off with a past entry in the due
// table does not make the task spin at the half-second floor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/interaction_sync/sync_types.h"

namespace ostrel::interaction_sync {

inline constexpr Duration kMinimumWait{0.5};
inline constexpr std::chrono::seconds kForceFreshness{300};

// The lane of (owner, source) with its permit taken, or nothing when busy.
std::optional<LaneGuard> lane(InteractionSyncState& state, std::string_view owner, std::string_view source);
std::optional<LaneGuard> lane(const app::AppHandle& app, std::string_view owner, std::string_view source);

// Stores the status for the owner (dropping another owner's) and emits
// "ostrel-interaction-sync-changed" with `owner` and `source`.
void store_status(InteractionSyncState& state, std::string_view owner, std::string_view source, json::Json status);
void publish(const app::AppHandle& app, std::string_view owner, std::string_view source, json::Json status);
// A copy of the statuses when they belong to the owner, else an empty map.
std::map<std::string, json::Json> statuses_of(InteractionSyncState& state, std::string_view owner);

void request_force(InteractionSyncState& state, std::string_view owner, std::uint64_t generation, Clock::time_point now);
bool force_pending(InteractionSyncState& state, std::string_view owner, std::uint64_t generation, bool consume,
                   Clock::time_point now);

void wake(const app::AppHandle& app);

json::Json running_status();
json::Json idle_status(const SyncOutcome& outcome);

Duration next_wait(const SyncOutcome& outcome, std::uint32_t failures);
Duration wait_for(std::string_view source, const SyncOutcome& outcome, std::uint32_t failures, std::uint64_t random);

// The due table: per source, the next run time and the consecutive failures.
struct DueEntry {
  Clock::time_point due;
  std::uint32_t failures = 0;
};
using DueTable = std::map<std::string, DueEntry, std::less<>>;

inline constexpr Duration kEmptyTableWait{900};

// The wait at the end of a pass: until the earliest due time of the enabled
// sources (900 s when none has an entry), at least half a second.
Duration pass_end_wait(const DueTable& table, const std::vector<std::string>& enabled, Clock::time_point now);

}  // namespace ostrel::interaction_sync
