// Device conditions from a made-up sysfs tree and a stated power profile,
// and the network state from GIO's connectivity and metered flag.
#include "native/photo_index/device_conditions.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::photo_index;
using ostrel::native::PowerSources;
using ostrel::native::read_power_state;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

struct Machine {
  const char* name;
  bool mains;      // a mains supply (online or not)
  bool online;
  bool battery;
  long long temp;  // millidegrees; 0: no thermal zone
  const char* profile;
  std::int32_t want;
};

TEST(DeviceConditions, CombinePowerProfileAndHeat) {
  const Machine cases[] = {
      {"on AC, serious heat", true, true, true, 95'000, "balanced", 9},
      {"battery, power saver, cool", true, false, true, 40'000, "power-saver", 2},
      {"critical heat on battery", false, false, true, 110'000, nullptr, 12},
      {"no supplies at all is AC", false, false, false, 0, nullptr, 1},
      {"just below the passive trip", true, true, false, 89'999, "performance", 1},
  };
  for (const auto& m : cases) {
    ostrel::testing::TempFolder sys("sysfs");
    if (m.mains) {
      put(sys.path() / "class/power_supply/AC/type", "Mains");
      put(sys.path() / "class/power_supply/AC/online", m.online ? "1" : "0");
    }
    if (m.battery) put(sys.path() / "class/power_supply/BAT0/type", "Battery");
    if (m.temp != 0) {
      auto zone = sys.path() / "class/thermal/thermal_zone0";
      put(zone / "temp", std::to_string(m.temp));
      put(zone / "trip_point_0_type", "active");
      put(zone / "trip_point_0_temp", "50000");
      put(zone / "trip_point_1_type", "passive");
      put(zone / "trip_point_1_temp", "95000");
      put(zone / "trip_point_2_type", "passive");
      put(zone / "trip_point_2_temp", "90000");
      put(zone / "trip_point_3_type", "critical");
      put(zone / "trip_point_3_temp", "105000");
    }
    PowerSources sources{sys.path(), [&]() -> std::optional<std::string> {
                           if (m.profile == nullptr) return std::nullopt;
                           return std::string(m.profile);
                         }};
    EXPECT_EQ(conditions_value(read_power_state(sources)), m.want) << m.name;
  }
  EXPECT_EQ(conditions_value({true, false, 7}), 13) << "a thermal state above 3 counts as 3";
  EXPECT_EQ(conditions_value({false, false, -1}), 0);
}

TEST(NetworkState, FromConnectivityAndMetered) {
  EXPECT_EQ(monitor_value(4, false), 1);
  EXPECT_EQ(monitor_value(4, true), 3);
  EXPECT_EQ(monitor_value(1, false), 0) << "a local network only";
  EXPECT_EQ(monitor_value(3, true), 2) << "behind a portal, metered";
}

}  // namespace
