// The setup step: the start-up work that needs a running event loop. The
// shell runs it once, on the event-loop thread, after the configured windows
// exist. It prepares the managed runtime folder, decides whether this is a
// headless scheduled start, reveals window `main` on a normal start,
// installs the menu-bar item, notifications and computer input, prepares the
// plain local database, starts the background tasks and asks for the first
// two mirror sweeps. A failure of the menu-bar item or of the database ends
// the step; nothing else in it can fail.
#pragma once

#include "desktop/app/area_services.h"

namespace ostrel::app {

inline constexpr Seconds kMainRevealDelay{3.0};
inline constexpr Seconds kFirstMirrorSweep{45.0};
inline constexpr Seconds kFirstRelationshipSweep{60.0};

Status setup(const AppHandle& app, const AreaServices& services);

}  // namespace ostrel::app
