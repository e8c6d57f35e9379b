// The state of the Signal link: the lock that lets one signal-cli run at a
// time use the owner's data directory, the current or last device-link
// attempt, the generation that every cancellation raises, the access switch
// and the exit flag. Where signal-cli is looked for and how long each wait
// lasts are settings that tests shrink and point at a scripted signal-cli.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"

namespace ostrel::signal {

// Every wait of the Signal link.
struct SignalTimings {
  std::chrono::milliseconds poll{100};            // how often a running operation checks it is still wanted
  std::chrono::milliseconds list_accounts{15'000};
  std::chrono::milliseconds receive{30'000};
  std::chrono::milliseconds link{180'000};
  std::chrono::milliseconds store_lock{20'000};
  std::chrono::milliseconds send{35'000};
  std::chrono::milliseconds shutdown{1'000};
};

struct SignalSettings {
  // The only places signal-cli is looked for, in order; the program's own
  // PATH is never searched.
  std::vector<std::filesystem::path> places{"/usr/local/bin/signal-cli", "/usr/bin/signal-cli"};
  SignalTimings timings;
};

// One device-link attempt.
struct Link {
  std::string id;
  std::string owner;
  std::string status;  // "linking", "linked", "error", "cancelled"
  std::optional<std::string> qr;
  std::optional<std::string> error;
  std::uint64_t account_generation = 0;
};

struct SignalState {
  std::shared_ptr<app::AsyncLock> operations = std::make_shared<app::AsyncLock>();
  app::Slot<Link> link;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> access{false};
  std::atomic<bool> stopping{false};
  SignalSettings settings;
};

}  // namespace ostrel::signal
