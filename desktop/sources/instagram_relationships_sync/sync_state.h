// The relationship sync's managed state, one per program: the sweep guard,
// the run lock that keeps runs, the set command and profile receipts apart,
// and the stop counter that the set command raises when the owner turns the
// sync off (a run compares it at every fence check). The waits are
// settings so that tests can shorten them; the slot says whether the posts
// and Stories mirror still needs the `social` grant, and is filled by the
// start-up wiring (until then the grant is kept, as when the mirror's
// settings cannot be read).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"

namespace ostrel::instagram_relationships_sync {

struct RelationshipSyncState {
  app::SweepClock last_sweep;
  app::AsyncLock run_lock;
  std::atomic<std::uint64_t> stop_count{0};

  std::chrono::milliseconds entry_pause{2'500};
  std::chrono::milliseconds stop_wait{120'000};
  // Added to every sweep delay (tests shorten delays by setting a negative
  // one; a delay never goes below zero).
  std::chrono::milliseconds sweep_shift{0};
  std::function<boost::asio::awaitable<bool>(app::AppHandle, std::string owner, std::uint64_t generation)>
      mirror_uses_social_grant = [](app::AppHandle, std::string, std::uint64_t) -> boost::asio::awaitable<bool> {
    co_return true;
  };
};

}  // namespace ostrel::instagram_relationships_sync
