// The shared state of the interaction sync: lanes (one run per owner and
// source at a time), the status board of the current owner, the Instagram
// sync-now request, and the wake and stop flags. Each lock guards one member
// and is held for a lookup or an update only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::interaction_sync {

using Clock = std::chrono::steady_clock;

// A lane: one permit, taken without waiting.
struct Lane {
  std::atomic<bool> held{false};
};

// Holds a lane's permit and keeps the lane alive until dropped.
class LaneGuard {
 public:
  explicit LaneGuard(std::shared_ptr<Lane> lane) : lane_(std::move(lane)) {}
  LaneGuard(LaneGuard&&) noexcept = default;
  LaneGuard& operator=(LaneGuard&&) noexcept = delete;
  ~LaneGuard() {
    if (lane_) lane_->held.store(false);
  }

 private:
  std::shared_ptr<Lane> lane_;
};

struct ForceRequest {
  std::string owner;
  std::uint64_t generation = 0;
  Clock::time_point at;
};

struct InteractionSyncState {
  std::mutex lanes_lock;
  std::map<std::pair<std::string, std::string>, std::weak_ptr<Lane>> lanes;

  std::mutex statuses_lock;
  std::optional<std::pair<std::string, std::map<std::string, json::Json>>> statuses;

  std::mutex force_lock;
  std::optional<ForceRequest> force;

  std::atomic<bool> wake{false};
  std::atomic<bool> stop{false};

  // Brings the contact mirror up to date before a pass matches handles to
  // contacts: the contacts area's sync, filled by the start-up wiring.
  std::function<boost::asio::awaitable<std::expected<json::Json, std::string>>(app::AppHandle, std::string owner)>
      sync_contacts;
};

}  // namespace ostrel::interaction_sync
