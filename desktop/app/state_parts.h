// The small parts the areas' state objects are built from: a guarded
// optional value, the clock that spaces sweeps, and a table of JSON values
// by key.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel::app {

// A short critical section around an optional value.
template <typename T>
struct Slot {
  mutable std::mutex lock;
  std::optional<T> value;
};

// When a sweep was last accepted; sweeps asked for within the quiet period
// after it are dropped.
struct SweepClock {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_accepted;
};

using JsonMap = std::map<std::string, json::Json>;

}  // namespace ostrel::app
