// The interaction sync task: one background task for the life of the
// program that visits the enabled sources in their fixed order for the
// signed-in owner, runs each one that is due under its lane, records the
// run, publishes a status per source and waits by the back-off rules.
//
// The task reaches the program only through a `Host` (account, access
// settings, lanes, statuses, clock and sleep) and each run only through a
// `Driver` the host builds, so that tests run whole passes in milliseconds.
// Waiting is by half-second sleeps with checks in between: the task answers
// wake, stop and account changes within half a second.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/sources/interaction_sync/driver.h"
#include "desktop/sources/interaction_sync/scheduling.h"

namespace ostrel::interaction_sync {

inline constexpr Duration kStartDelay{20};
inline constexpr Duration kSignedOutWait{60};
inline constexpr Duration kStep{0.5};

class Host {
 public:
  virtual ~Host() = default;

  virtual bool stopping() = 0;
  virtual std::uint64_t generation() = 0;
  // The signed-in owner's `sub`; nothing when signed out.
  virtual Task<std::expected<std::optional<std::string>, std::string>> owner() = 0;
  virtual bool enabled(std::string_view source) = 0;
  virtual std::optional<LaneGuard> lane(std::string_view owner, std::string_view source) = 0;
  virtual void publish(std::string_view owner, std::string_view source, json::Json status) = 0;
  virtual bool force_pending(std::string_view owner, std::uint64_t generation, bool consume) = 0;
  virtual std::unique_ptr<Driver> driver(std::string owner, std::uint64_t generation, bool forced) = 0;
  // Consumes the wake flag: true when it was set.
  virtual bool take_wake() = 0;
  virtual Clock::time_point clock() = 0;
  virtual Task<void> sleep(Duration wait) = 0;
  virtual std::uint64_t random() = 0;
  // A pass found another owner or account generation than the last one.
  virtual void owner_changed(const std::string&) {}
  // The wait before the first pass.
  virtual Duration start_delay() { return kStartDelay; }
};

// Runs the task until the host says it is stopping.
Task<void> run_task(Host& host);

// Waits up to `wait`; true when the wake flag ended it.
Task<bool> idle(Host& host, Duration wait, std::uint64_t generation);

// One sync of the source, recorded through the driver.
Task<SyncOutcome> run_source(Driver& driver, std::string_view source);

}  // namespace ostrel::interaction_sync
