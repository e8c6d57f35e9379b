// The one state object of the Instagram cloud mirror, and the fence a mirror
// pass checks before every write and request: the account it started under
// and the number of times the mirror had been turned off by then.
//
// `run_lock` is held by a pass for its whole run and by the enable and
// disable commands while they change the settings; `stop_count` only grows,
// once per disable; `uploads` lets two items fetch and upload at a time in
// the whole program. The clock, the waits and the question whether the
// relationship sync still needs the social permission can be replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"
#include "desktop/sources/instagram/instagram_state.h"

namespace ostrel::social_mirror {

inline constexpr std::size_t kUploadPermits = 2;

// Whether the relationship sync still uses the owner's social permission:
// true unless it was turned off and has no deletion outstanding (and true
// when that cannot be read).
using GrantUse = std::function<boost::asio::awaitable<bool>(app::AppHandle app, std::string owner,
                                                            std::uint64_t generation)>;

struct SocialMirrorState {
  app::SweepClock last_sweep;
  app::AsyncLock run_lock;
  instagram::Refreshes refresh_slots;
  std::atomic<std::uint64_t> stop_count{0};
  app::AsyncLock uploads{kUploadPermits};

  GrantUse relationship_uses_social;
  // Unix seconds; none: the system clock.
  std::function<std::int64_t()> clock;
  // How long the disable command waits for a running pass.
  std::chrono::milliseconds stop_wait{std::chrono::seconds(180)};
  // Replaces every sweep's delay (tests).
  std::optional<std::chrono::milliseconds> sweep_delay;
};

class Fence {
 public:
  Fence(app::AppHandle app, std::uint64_t generation, std::uint64_t stop_mark)
      : app_(std::move(app)), generation_(generation), stop_mark_(stop_mark) {}
  // "Ostrel account changed" first, then "Stories sync turned off".
  std::expected<void, std::string> check() const;

 private:
  app::AppHandle app_;
  std::uint64_t generation_;
  std::uint64_t stop_mark_;
};

}  // namespace ostrel::social_mirror
