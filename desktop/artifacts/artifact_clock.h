// The time the artifact library's worker operations are stamped with.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel::chat_artifacts {

// The current UTC time in milliseconds since the Unix epoch.
inline std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ostrel::chat_artifacts
