// The one state object of the source photos: one refresh at a time, one
// upload run at a time, the delayed re-run flag, when each owner's source
// last refreshed, and the roads out of this area. The clock and the re-run
// waits can be replaced (tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/app/async_lock.h"

namespace ostrel::source_avatars {

class AvatarRoads;

struct SourceAvatarState {
  app::AsyncLock refresh_permit, sync_permit;
  // true while a delayed re-run of the upload waits.
  std::atomic<bool> retry_scheduled{false};
  // (owner, source) → Unix second of its last refresh that saved.
  std::mutex times_lock;
  std::map<std::pair<std::string, std::string>, std::int64_t> refresh_times;
  // Unix seconds; none: the system clock.
  std::function<std::int64_t()> clock;
  // How long a delayed re-run waits after "unavailable" and after "offline".
  std::chrono::milliseconds unavailable_wait{std::chrono::hours(4)};
  std::chrono::milliseconds offline_wait{std::chrono::minutes(15)};
  // The Instagram avatar cache and the contact photo writer; null means the
  // program's own (see avatar_roads.h).
  std::shared_ptr<AvatarRoads> roads;
};

}  // namespace ostrel::source_avatars
