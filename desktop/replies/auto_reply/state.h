// The auto-reply engine's one state object per process: the drafting
// failures it remembers, the gate that lets one tick run at a time, the owner
// of the latest tick and the pause flag with its one-time read of the
// marker.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop/app/async_lock.h"

namespace ostrel::auto_reply {

struct AutoReplyState {
  std::mutex failures_lock;
  std::set<std::string> failures;
  app::AsyncLock tick_gate;
  std::mutex owner_lock;
  std::optional<std::string> owner;
  std::atomic<bool> paused{false};
  std::once_flag pause_loaded;
  std::mutex pause_write;  // keeps one pause change's flag, marker and event together
};

}  // namespace ostrel::auto_reply
