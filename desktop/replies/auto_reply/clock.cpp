#include "desktop/replies/auto_reply/clock.h"

#include <ctime>
#include <mutex>

namespace ostrel::auto_reply {
namespace {

std::mutex clock_lock;
std::optional<Clock> fixed_clock;

}  // namespace

Clock local_clock() {
  {
    std::lock_guard guard(clock_lock);
    if (fixed_clock) return *fixed_clock;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Clock{static_cast<std::int64_t>(now), local.tm_hour * 60 + local.tm_min};
}

void set_clock(std::optional<Clock> fixed) {
  std::lock_guard guard(clock_lock);
  fixed_clock = fixed;
}

}  // namespace ostrel::auto_reply
