// The computer's power and heat, read the way Linux tells them: power
// supplies and thermal zones under sysfs, and power-profiles-daemon's
// active profile over D-Bus. Background work reads it before each step to
// decide whether to pause.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::native {

struct PowerState {
  bool on_ac = true;       // also when no power supply can be read
  bool low_power = false;  // the "power-saver" profile is active
  int thermal = 0;         // 0 nominal, 2 at a passive trip point, 3 at a critical one
  std::optional<int> battery;  // the first battery's charge in percent (0 to 100)
};

struct PowerSources {
  std::filesystem::path sysfs = "/sys";
  // The active power profile; none when nothing answers. Empty: ask
  // power-profiles-daemon on the system bus.
  std::function<std::optional<std::string>()> active_profile;
};

PowerState read_power_state(const PowerSources& sources = {});

// power-profiles-daemon's ActiveProfile, within half a second; none when
// the daemon or the bus is absent.
std::optional<std::string> power_profile_over_dbus();

}  // namespace ostrel::native
