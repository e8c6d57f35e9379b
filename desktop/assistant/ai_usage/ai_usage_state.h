// The managed state of AI usage: the one usage store of the program behind
// the one lock every use of it takes, the refresh and check flags, the
// background task's waits, the local model detection the refresh asks and
// the owner's own local model address it probes besides the usual ones.
// A lock whose holder failed abruptly (an exception escaped while it held
// it) stays broken until the program restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/state_parts.h"
#include "desktop/assistant/ai_usage/store.h"

namespace ostrel::ai_usage {

inline constexpr char kUnavailableText[] = "AI usage is unavailable";
inline constexpr char kAppDataUnavailableText[] = "App data unavailable";
inline constexpr char kHomeUnavailableText[] = "Home folder unavailable";
inline constexpr char kCheckUnfinishedText[] = "AI usage check could not finish";
inline constexpr char kStoreFile[] = "ai-usage.sqlite";

// The background task's waits and the live check's limit; tests shrink them.
struct UsageWaits {
  std::chrono::milliseconds first_refresh{20'000};
  std::chrono::milliseconds after_more{5'000};
  std::chrono::milliseconds idle{600'000};
  std::chrono::milliseconds check{4'000};
};

// The names of the models the running local model servers serve, in order.
using LocalModels = std::function<boost::asio::awaitable<std::vector<std::string>>(app::AppHandle)>;

struct AiUsageState {
  std::mutex lock;
  bool broken = false;                           // under `lock`
  std::optional<ostrel_ai_usage::Store> store;   // under `lock`; opened on first use
  std::atomic<bool> refreshing{false};
  std::atomic<bool> checking{false};
  UsageWaits waits;
  LocalModels local_models;                      // none: the local model servers are probed
  // The owner's own loopback model server: empty for none; unset until the
  // kept file was read (local_address.h).
  app::Slot<std::string> local_address;
};

}  // namespace ostrel::ai_usage
