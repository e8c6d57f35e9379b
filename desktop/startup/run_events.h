// The run-event handler: the program's reaction to the event loop's
// application events. An exit request stops background work through its
// flags and shuts the helpers down, in a fixed order, and is never vetoed; a
// window gaining focus asks for the two mirror sweeps; opened addresses go to
// the overnight runs first and then to the deep links; a reopen leaves
// headless mode and brings window `main` forward. Every step returns without
// waiting, except the Signal shutdown, which waits at most one second.
#pragma once

#include "desktop/app/area_services.h"

namespace ostrel::app {

inline constexpr Seconds kFocusMirrorSweep{2.0};
inline constexpr Seconds kFocusRelationshipSweep{3.0};

void on_run_event(const AppHandle& app, const AreaServices& services, const RunEvent& event);

// The exit sequence alone.
void stop_background_work(const AppHandle& app, const AreaServices& services);

}  // namespace ostrel::app
