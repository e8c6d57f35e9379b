// The areas' operations in the slots of `AreaServices`: the one place that
// names the area behind each start-up and shutdown slot.
#pragma once

#include "desktop/app/area_services.h"

namespace ostrel::app {

// The slots filled with the areas' operations; the slot of an area not built
// yet holds its stand-in.
AreaServices default_services();

}  // namespace ostrel::app
