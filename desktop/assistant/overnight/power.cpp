#include "desktop/assistant/overnight/power.h"

#include <sched.h>
#include <stdlib.h>

namespace ostrel::overnight {

namespace {

constexpr int kThermalPassive = 2;

std::optional<double> system_load() {
  double averages[3] = {0, 0, 0};
  if (::getloadavg(averages, 3) != 3) return std::nullopt;
  return averages[1];
}

std::optional<std::size_t> available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace

gates::Power read_power(const OvernightLimits& limits) {
  gates::Power power;
  auto state = native::read_power_state(limits.power);
  power.on_ac = state.on_ac;
  power.low_power = state.low_power;
  power.thermal = state.thermal >= kThermalPassive;
  if (state.battery) power.battery = static_cast<std::uint8_t>(*state.battery);
  power.load = (limits.load ? limits.load() : system_load()).value_or(0.0);
  power.cpus = (limits.cpus ? limits.cpus() : available_cpus()).value_or(kUnknownCpus);
  return power;
}

}  // namespace ostrel::overnight
