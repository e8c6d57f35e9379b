#include "native/photo_index/device_conditions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace ostrel::photo_index {
namespace {

constexpr auto kNetworkPoll = std::chrono::seconds(2);

std::atomic<std::int32_t> network_state{-1};
std::once_flag network_once;

// GIO's monitor answers from NetworkManager where it runs and from the
// kernel's routes elsewhere. It is made on this thread's own main context,
// which this thread turns, so that its updates arrive without the GTK loop.
void watch_network() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  for (;;) {
    while (g_main_context_iteration(context, FALSE)) {
    }
    network_state.store(monitor_value(static_cast<std::uint32_t>(g_network_monitor_get_connectivity(monitor)),
                                      g_network_monitor_get_network_metered(monitor) != FALSE));
    std::this_thread::sleep_for(kNetworkPoll);
  }
}

}  // namespace

std::int32_t conditions_value(const native::PowerState& state) {
  int thermal = std::clamp(state.thermal, 0, 3);
  return thermal * 4 + (state.low_power ? 2 : 0) + (state.on_ac ? 1 : 0);
}

std::int32_t monitor_value(std::uint32_t connectivity, bool metered) {
  std::int32_t value = connectivity == static_cast<std::uint32_t>(G_NETWORK_CONNECTIVITY_FULL) ? 1 : 0;
  if (metered) value |= 2;
  return value;
}

std::int32_t current_network() {
  std::call_once(network_once, [] { std::thread(watch_network).detach(); });
  return network_state.load();
}

}  // namespace ostrel::photo_index
