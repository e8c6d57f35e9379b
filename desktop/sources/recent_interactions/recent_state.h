// The shared state of recent interactions: the ingestion lanes of each owner
// and source, and the in-memory cache of the latest saved snapshot of each
// source for one owner and account generation.
//
// The lane registry keeps only weak references, so a lane nobody holds
// disappears; its mutex is held for one sweep and look-up. The snapshot
// cache's mutex is held for one look-up or update and never across a wait;
// a holder that fails part-way marks it damaged for the rest of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "desktop/app/async_lock.h"

namespace ostrel::recent_interactions {

struct SnapshotEntry {
  std::string owner;
  std::uint64_t generation = 0;
  std::map<std::string, json::Json> by_source;
};

struct RecentState {
  std::mutex lanes_lock;
  std::map<std::pair<std::string, std::string>, std::weak_ptr<app::AsyncLock>> lanes;

  std::mutex cache_lock;
  bool cache_damaged = false;  // guarded by cache_lock
  std::optional<SnapshotEntry> cache;
};

}  // namespace ostrel::recent_interactions
