// The registration of the desktop program's state objects, one per type, in
// their fixed order. Each area declares its own state type in its folder.
// Registering also fills the slots a lower room's state leaves to the areas
// above it. Nothing registered here reads a file, the keychain or the
// network.
#pragma once

#include <cstddef>

#include "desktop/app/state_registry.h"

namespace ostrel::app {

inline constexpr std::size_t kManagedStateCount = 46;

// Registers the state objects in their fixed order.
void register_states(StateRegistry& registry);

}  // namespace ostrel::app
