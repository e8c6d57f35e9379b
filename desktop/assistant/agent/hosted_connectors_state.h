// The state of the hosted connector reports: the last successful discovery
// of each runtime with the time it was made. Empty at start.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "desktop/app/async_lock.h"
#include "runtime-connections/hosted.h"

namespace ostrel::ostrel_agent {

// The kept discoveries, by runtime id; entries are replaced, never removed.
struct HostedConnectors {
  struct Entry {
    std::chrono::steady_clock::time_point checked;
    runtimes::hosted::Discovery discovery;
  };
  app::AsyncLock lock;
  std::map<std::string, Entry, std::less<>> entries;
};

}  // namespace ostrel::ostrel_agent
