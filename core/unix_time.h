// The wall clock as the stored records count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel {

// The current UTC time in milliseconds since the Unix epoch.
inline std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ostrel
