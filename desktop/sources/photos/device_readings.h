// What the photo index's run and the search model's download read of the
// computer before each step: its conditions (bit 0 on mains power, bit 1
// Low Power, bits 2-3 the heat, 0 to 3) and its network state (-1 not read
// yet; bit 0 full connectivity, bit 1 metered, bit 2 constrained). The
// program reads the machine through the native layer; tests put in their
// own readings.
#pragma once

#include <cstdint>
#include <functional>

namespace ostrel::photos {

struct DeviceReadings {
  std::function<std::int32_t()> conditions;
  std::function<std::int32_t()> network;
};

// A member left empty reads the machine again.
void use_device_readings(DeviceReadings readings);

std::int32_t device_conditions();
std::int32_t network_state();

}  // namespace ostrel::photos
