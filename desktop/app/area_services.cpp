#include "desktop/app/area_services.h"

namespace ostrel::app {

bool accept_sweep(SweepClock& clock, std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(clock.lock);
  if (clock.last_accepted && now - *clock.last_accepted < kSweepQuietPeriod) return false;
  clock.last_accepted = now;
  return true;
}

}  // namespace ostrel::app
