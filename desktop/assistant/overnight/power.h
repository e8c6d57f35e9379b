// One reading of the computer's power for the power gate: the 5-minute
// load average, the processors this process may use, and AC power, the
// battery's charge, heat (a thermal zone at its lowest passive trip point)
// and the power-saver profile from the power state reader. It blocks (sysfs
// and the system bus); callers run it on the blocking pool. It never fails.
#pragma once

#include "desktop/assistant/overnight/gates.h"
#include "desktop/assistant/overnight/run_services.h"

namespace ostrel::overnight {

inline constexpr std::size_t kUnknownCpus = 8;

gates::Power read_power(const OvernightLimits& limits);

}  // namespace ostrel::overnight
