// How long the Linear tool server may run as a worker and how its end is
// watched: 60 seconds for a discovery, 300 for a connection, the counters
// looked at every 0.1 second, and a process group that SIGTERM has not
// ended within 2 seconds killed outright.
#pragma once

#include <chrono>

namespace ostrel::linear {

struct LinearWaits {
  std::chrono::milliseconds discover{60'000};
  std::chrono::milliseconds connect{300'000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds term_grace{2'000};
};

}  // namespace ostrel::linear
