// The newest checked snapshot of each message source's recent metadata,
// one per source. A snapshot arrives through `save_source_snapshot` or the
// import of an ingestion job; either way an older snapshot never replaces a
// newer one, and of two with the same checked time the later write stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace source_snapshots {

// Keeps `body` for `source` unless a newer snapshot is kept; shared with the
// import of ingestion jobs.
inline constexpr std::string_view kUpsertSnapshot =
    "INSERT INTO local_source_snapshots(source,checked_at,body) VALUES(?1,?2,?3) ON CONFLICT(source) DO UPDATE SET "
    "checked_at=excluded.checked_at,body=excluded.body WHERE excluded.checked_at>=local_source_snapshots.checked_at";

Result<void> initialize_source_snapshots(Replica& replica);

// {snapshot}: the kept snapshot of `source`, or null.
Result<json::Json> source_snapshot(Replica& replica, const std::string& source);

// Checks and keeps a snapshot; answers what is kept for its source after it.
Result<json::Json> save_source_snapshot(Replica& replica, const json::Json& snapshot);

}  // namespace source_snapshots

void register_source_snapshot_handlers(Handlers& handlers);

}  // namespace ostrel::worker
