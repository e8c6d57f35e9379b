#include "desktop/sources/recent_interactions/snapshot_cache.h"

#include <chrono>

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/recent_interactions/recent_state.h"

namespace ostrel::recent_interactions {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

json::Json unavailable_placeholder(std::int64_t now) {
  return json::Json{{"status", "unavailable"}, {"checkedAt", now}};
}

SnapshotResult remember_snapshot(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                                 const std::string& source, json::Json snapshot) {
  if (ostrel_account::account_generation(app) != generation) return std::unexpected(kAccountChangedText);
  if (!snapshot.is_object()) snapshot = json::Json::object();
  snapshot["owner"] = owner;

  RecentState& state = app.state<RecentState>();
  std::lock_guard lock(state.cache_lock);
  if (state.cache_damaged) return std::unexpected(kRecentUnavailableText);
  try {
    if (!state.cache || state.cache->owner != owner || state.cache->generation != generation) {
      state.cache = SnapshotEntry{owner, generation, {}};
    }
    state.cache->by_source[source] = snapshot;
  } catch (...) {
    // A half-made update must never be read as the owner's activity.
    state.cache_damaged = true;
    return std::unexpected(kRecentUnavailableText);
  }
  return snapshot;
}

boost::asio::awaitable<SavedResult> saved_snapshot(app::AppHandle app, std::string owner, std::string source,
                                                   std::uint64_t generation) {
  {
    RecentState& state = app.state<RecentState>();
    std::lock_guard lock(state.cache_lock);
    if (state.cache_damaged) co_return std::unexpected(kRecentUnavailableText);
    if (state.cache && state.cache->owner == owner && state.cache->generation == generation) {
      if (auto it = state.cache->by_source.find(source); it != state.cache->by_source.end()) co_return it->second;
    }
  }
  json::Json action = json::Json::object();
  action["command"] = "source_snapshot";
  action["source"] = source;
  auto answer = co_await local_store::request(app, generation, owner, std::move(action));
  if (!answer) {
    if (answer.error() == kAccountChangedText) co_return std::unexpected(kAccountChangedText);
    co_return unavailable_placeholder(unix_now());
  }
  if (!answer->is_object()) co_return std::nullopt;
  auto it = answer->find("snapshot");
  if (it == answer->end() || it->is_null()) co_return std::nullopt;
  co_return *it;
}

}  // namespace ostrel::recent_interactions
