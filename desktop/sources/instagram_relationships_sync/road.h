// What a relationship sync run reaches outside itself, one operation each:
// the run's fence, the module's records in the local store, the worker's
// exports, the cloud social service, the owner's permissions, pauses and the
// clock. The program wires `app_road`; tests wire an in-memory road.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram_relationships_sync/records.h"

namespace ostrel::instagram_relationships_sync {

template <typename T>
using Task = boost::asio::awaitable<T>;
using Result = std::expected<json::Json, std::string>;
using Step = std::expected<void, std::string>;

class Road {
 public:
  virtual ~Road() = default;
  // Nothing, or "Ostrel account changed", or "Followers sync turned off".
  virtual Step check() = 0;
  // One `instagram_relationships_state` operation: its result, or the text.
  virtual Task<Result> store(std::string operation, std::optional<std::string> key, std::optional<json::Json> value) = 0;
  // The worker's `relationship_export` answer for a part and a cursor.
  virtual Task<Result> export_page(std::string part, std::string cursor) = 0;
  // The worker's `profile_people_export` page.
  virtual Task<Result> export_profile(std::string handle, std::string list, std::uint64_t offset) = 0;
  // One request to the cloud social service under the `social` grant.
  virtual Task<Result> social(std::string operation, json::Json body) = 0;
  // Whether the owner has granted the `social` permission.
  virtual Task<bool> social_granted() = 0;
  // Whether the posts and Stories mirror still needs the `social` grant.
  virtual Task<bool> mirror_uses_social_grant() = 0;
  virtual Task<void> clear_social_permission() = 0;
  // The pause between entries and between pages.
  virtual Task<void> pause() = 0;
  virtual std::int64_t now() = 0;
};

// The records through a road.
Task<std::expected<Settings, std::string>> load_settings(Road& road);
Task<Step> save_settings(Road& road, const Settings& settings);
Task<Step> save_entry(Road& road, Entry& entry);
Task<std::expected<std::vector<Entry>, std::string>> entries(Road& road);

// The road of the program for one owner and account generation; its fence
// captured `stop_count` now.
std::unique_ptr<Road> app_road(app::AppHandle app, std::string owner, std::uint64_t generation);

}  // namespace ostrel::instagram_relationships_sync
