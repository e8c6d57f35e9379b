// The two small integers that background work reads before it starts:
// device conditions (bit 0 on AC power, bit 1 low power mode, bits 2-3 the
// thermal state 0 to 3) and the network state (-1 before NetworkManager
// answered; bit 0 full connectivity, bit 1 a metered link).
#pragma once

#include <cstdint>
#include <optional>

#include "native/power_state.h"

namespace ostrel::photo_index {

std::int32_t conditions_value(const native::PowerState& state);

// From NetworkManager's Connectivity (4 is full) and Metered (1 yes,
// 3 guess-yes) properties; -1 when there was no answer.
std::int32_t network_value(std::optional<std::uint32_t> connectivity, std::optional<std::uint32_t> metered);

// The latest network state; the first call starts a watcher that asks
// NetworkManager on the system bus now and then, and answers -1 until the
// first answer.
std::int32_t current_network();

}  // namespace ostrel::photo_index
