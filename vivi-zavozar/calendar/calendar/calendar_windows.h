// Cached calendar windows: the owner's events between two days as the
// desktop fetched them, at most 24 windows, each answered against the event
// history's own window for the same days (the later fetch wins, the saved
// window on a tie). Availability answers the whole current event history,
// for the desktop to compute free time from.
#pragma once

#include "core/json.h"
#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `calendar_windows`.
Result<void> initialize_calendar(Replica& replica);

void register_calendar_handlers(Handlers& handlers);

}  // namespace ostrel::worker
