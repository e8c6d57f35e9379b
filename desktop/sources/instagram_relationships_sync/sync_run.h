// One relationship sync run over a road: gates, an outstanding deletion
// while the sync is off, the summary export and the collector binding, the
// plan, then the due entries one at a time, page by page, and the final
// merge of the run's settings into the stored ones. The caller holds
// `run_lock` for the whole run. Also the page uploads and the purge.
#pragma once

#include <optional>
#include <string>

#include "desktop/sources/instagram_relationships_sync/batches.h"
#include "desktop/sources/instagram_relationships_sync/road.h"

namespace ostrel::instagram_relationships_sync {

inline constexpr std::uint64_t kMaxAttempts = 8;
inline constexpr std::size_t kProfilesPerRun = 10;
inline constexpr std::int64_t kProfilePause = 21'600;
inline constexpr char kPurgeFailed[] = "purge_failed";
inline constexpr char kPurgeReconnect[] = "purge_reconnect";

Task<void> run(Road& road);

// A "scan" or "changes" entry; the entry and the settings change in place.
Task<Outcome> upload(Road& road, const std::string& collector, const std::optional<std::string>& collector_name,
                     Entry& entry, Settings& settings);
// A "profile" entry.
Task<Outcome> upload_profile(Road& road, Entry& entry);

// Deletes everything mirrored at the cloud service; on success the settings
// start afresh (the switch kept), on failure a deletion stays outstanding
// with a marker in `lastError`. The caller holds `run_lock`.
Task<Step> purge(Road& road);

}  // namespace ostrel::instagram_relationships_sync
