// The two small integers that background work reads before it starts:
// device conditions (bit 0 on AC power, bit 1 low power mode, bits 2-3 the
// thermal state 0 to 3) and the network state (-1 before the first reading
// of GIO's network monitor; bit 0 full connectivity, bit 1 a metered link).
// Where nothing can tell whether a link is metered, it is not, as GLib
// counts it.
#pragma once

#include <cstdint>
#include <optional>

#include "native/power_state.h"

namespace ostrel::photo_index {

std::int32_t conditions_value(const native::PowerState& state);

// From GIO's connectivity (4 is full) and its metered flag.
std::int32_t monitor_value(std::uint32_t connectivity, bool metered);

// The latest network state; the first call starts a watcher of GIO's
// network monitor, and answers -1 until its first reading.
std::int32_t current_network();

}  // namespace ostrel::photo_index
