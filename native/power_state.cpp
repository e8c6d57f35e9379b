#include "native/power_state.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <gio/gio.h>

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;

constexpr int kDbusTimeoutMs = 500;
constexpr int kThermalSerious = 2;
constexpr int kThermalCritical = 3;

std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<long long> number(const fs::path& path) {
  auto line = first_line(path);
  if (!line || line->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    long long value = std::stoll(*line, &used);
    if (used != line->size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// A mains or USB supply that is online means AC; a battery without one
// means battery; a computer without supplies is on AC.
bool on_ac(const fs::path& sysfs) {
  bool battery = false;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs / "class" / "power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    auto type = first_line(it->path() / "type").value_or("");
    if (type == "Battery") {
      battery = true;
    } else if (type == "Mains" || type.starts_with("USB")) {
      if (number(it->path() / "online").value_or(0) == 1) return true;
    }
  }
  return !battery;
}

// The first battery that tells its charge within 0 to 100 percent.
std::optional<int> battery(const fs::path& sysfs) {
  std::error_code ec;
  std::vector<fs::path> supplies;
  for (fs::directory_iterator it(sysfs / "class" / "power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    supplies.push_back(it->path());
  }
  std::sort(supplies.begin(), supplies.end());
  for (const auto& supply : supplies) {
    if (first_line(supply / "type").value_or("") != "Battery") continue;
    auto capacity = number(supply / "capacity");
    if (capacity && *capacity >= 0 && *capacity <= 100) return static_cast<int>(*capacity);
  }
  return std::nullopt;
}

// The hottest zone decides: at or above its lowest passive trip point is
// serious, at or above its critical trip point critical.
int thermal(const fs::path& sysfs) {
  int level = 0;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs / "class" / "thermal", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("thermal_zone")) continue;
    auto temp = number(it->path() / "temp");
    if (!temp) continue;
    std::optional<long long> passive, critical;
    for (int trip = 0; trip < 64; ++trip) {
      auto base = it->path() / ("trip_point_" + std::to_string(trip));
      auto type = first_line(base.string() + "_type");
      if (!type) break;
      auto at = number(base.string() + "_temp");
      if (!at) continue;
      if (*type == "passive") passive = passive ? std::min(*passive, *at) : *at;
      if (*type == "critical") critical = critical ? std::min(*critical, *at) : *at;
    }
    if (critical && *temp >= *critical) {
      level = std::max(level, kThermalCritical);
    } else if (passive && *temp >= *passive) {
      level = std::max(level, kThermalSerious);
    }
  }
  return level;
}

}  // namespace

PowerState read_power_state(const PowerSources& sources) {
  PowerState state;
  state.on_ac = on_ac(sources.sysfs);
  state.thermal = thermal(sources.sysfs);
  state.battery = battery(sources.sysfs);
  auto profile = sources.active_profile ? sources.active_profile() : power_profile_over_dbus();
  state.low_power = profile && *profile == "power-saver";
  return state;
}

std::optional<std::string> power_profile_over_dbus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> profile;
  for (const char* name : {"net.hadess.PowerProfiles", "org.freedesktop.UPower.PowerProfiles"}) {
    std::string object = std::string("/") + name;
    std::replace(object.begin(), object.end(), '.', '/');
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, object.c_str(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", name, "ActiveProfile"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kDbusTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      continue;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      profile = g_variant_get_string(value, nullptr);
    }
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
    if (profile) break;
  }
  g_object_unref(bus);
  return profile;
}

}  // namespace ostrel::native
