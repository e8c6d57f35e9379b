#include "native/photo_index/device_conditions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace ostrel::photo_index {
namespace {

constexpr std::uint32_t kFullConnectivity = 4;
constexpr std::uint32_t kMeteredYes = 1;
constexpr std::uint32_t kMeteredGuessYes = 3;
constexpr int kDbusTimeoutMs = 1000;
constexpr auto kNetworkPoll = std::chrono::seconds(10);

std::optional<std::uint32_t> nm_property(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.NetworkManager", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kDbusTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> out;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::atomic<std::int32_t> network_state{-1};
std::once_flag network_once;

void watch_network() {
  for (;;) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus != nullptr) {
      auto connectivity = nm_property(bus, "Connectivity");
      auto metered = connectivity ? nm_property(bus, "Metered") : std::nullopt;
      if (connectivity) network_state.store(network_value(connectivity, metered));
      g_object_unref(bus);
    }
    std::this_thread::sleep_for(kNetworkPoll);
  }
}

}  // namespace

std::int32_t conditions_value(const native::PowerState& state) {
  int thermal = std::clamp(state.thermal, 0, 3);
  return thermal * 4 + (state.low_power ? 2 : 0) + (state.on_ac ? 1 : 0);
}

std::int32_t network_value(std::optional<std::uint32_t> connectivity, std::optional<std::uint32_t> metered) {
  if (!connectivity) return -1;
  std::int32_t value = *connectivity == kFullConnectivity ? 1 : 0;
  if (metered && (*metered == kMeteredYes || *metered == kMeteredGuessYes)) value |= 2;
  return value;
}

std::int32_t current_network() {
  std::call_once(network_once, [] { std::thread(watch_network).detach(); });
  return network_state.load();
}

}  // namespace ostrel::photo_index
