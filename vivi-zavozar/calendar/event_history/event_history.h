// The store's mirror of the owner's events as the account service lists
// them: one JSON record per event in `event_history_current`, copied whole
// by a staged scan exactly as the contact list is. On top of it a paged
// text and date search, and the events of a date range for the calendar
// cache; the availability answer reads the whole mirror.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxEventPageItems = 200;
inline constexpr std::size_t kMaxWindowEvents = 10'000;

// Creates the tables and the date index; adds `snapshot_at` to the meta
// table of a store made before it existed.
Result<void> initialize_event_history(Replica& replica);

// {owner, total, progress, fetchedAt, snapshotAt, scan}.
Result<json::Json> event_history_state(Replica& replica);

// The saved events overlapping [from, to] (days already checked by the
// caller): nothing before the first completed scan, else the window object
// {owner, from, to, cached: true, fetchedAt, source, items}; InvalidPage
// above 10,000 events.
Result<std::optional<json::Json>> event_history_window(Replica& replica, const std::string& from, const std::string& to);

void register_event_history_handlers(Handlers& handlers);

}  // namespace ostrel::worker
