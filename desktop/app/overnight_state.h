// The overnight runs' state: the pending run and its owner, the held
// instance lock, whether a run is active, asked for, or the program started
// headless for one, what the overnight page last reported, the running
// run's progress, and the services the runs are wired to.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "desktop/app/state_parts.h"

namespace ostrel::overnight {

// What the overnight page last reported: the owner it names and whether it
// has Photos access.
struct PageReport {
  std::string owner;
  bool photos = false;
};

// The runs' waits, clock, outside programs and the pipeline they call; the
// overnight runs fill it in (none: their defaults).
struct RunServices;

struct OvernightState {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  app::Slot<json::Json> owner;  // the owner the pending run is for
  app::Slot<json::Json> value;
  std::mutex instance_lock_mutex;
  int instance_lock_fd = -1;  // the held `instance.lock`, or -1
  std::atomic<bool> run_active{false};
  std::atomic<bool> headless{false};
  std::atomic<bool> run_requested{false};
  app::Slot<PageReport> page;
  app::Slot<json::Json> progress;  // the running stage, with its `owner`
  std::shared_ptr<const RunServices> services;
};

}  // namespace ostrel::overnight
