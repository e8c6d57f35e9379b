// The managed state of the follower and following scan, shared by the scan
// task and the scan commands: the owner's pending "Scan now", the status the
// task published last, and the stop and wake flags. Both slots are locked
// only for a copy or a replacement, never across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/state_parts.h"

namespace ostrel::instagram_scan {

struct ForcedRequest {
  std::string owner;
  bool override_pause = false;
};

struct PublishedStatus {
  std::string owner;
  json::Json payload;
};

struct ScanState {
  app::Slot<ForcedRequest> forced;
  app::Slot<PublishedStatus> status;
  std::atomic<bool> stop{false};
  std::atomic<bool> wake{false};
  // The task's first wait; none: 20 to 40 s at random.
  std::optional<std::chrono::milliseconds> first_wait;
};

inline constexpr std::uint64_t kFirstWaitFloorMs = 20'000;
inline constexpr std::uint64_t kFirstWaitSpanMs = 20'000;

// The last published status when it belongs to `owner`, else null.
inline json::Json status_for(const app::AppHandle& app, const std::string& owner) {
  auto& slot = app.state<ScanState>().status;
  std::lock_guard lock(slot.lock);
  if (slot.value && slot.value->owner == owner) return slot.value->payload;
  return nullptr;
}

}  // namespace ostrel::instagram_scan
