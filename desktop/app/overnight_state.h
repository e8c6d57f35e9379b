// The overnight runs' state: the pending run and its owner, the held
// instance lock, and whether a run is active, asked for, or the program
// started headless for one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "desktop/app/state_parts.h"

namespace ostrel::overnight {

struct OvernightState {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  app::Slot<json::Json> owner;  // the owner the pending run is for
  app::Slot<json::Json> value;
  std::mutex instance_lock_mutex;
  int instance_lock_fd = -1;  // the held `instance.lock`, or -1
  std::atomic<bool> run_active{false};
  std::atomic<bool> headless{false};
  std::atomic<bool> run_requested{false};
};

}  // namespace ostrel::overnight
