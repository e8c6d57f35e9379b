// The calendar tools as the data tool bridge reaches them: the bridge's
// calendar area, put in place when the application starts.
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"

namespace ostrel::calendar_tools {

std::shared_ptr<ostrel_tools::CalendarArea> calendar_area();

// Installs the calendar area among the bridge's local areas.
void attach(const app::AppHandle& app);

}  // namespace ostrel::calendar_tools
