// Refreshing one saved calendar window from the account service, all or
// nothing: every page of `desktop/events?from=…&to=…` is read from one
// checkpoint and collected in memory, and only when the last page has come
// and every check passed is the whole window handed to the worker in one
// save. Any failure before that leaves the saved copy as it was. One refresh
// at a time; at most 50 pages of 200 events and 2,000,000 bytes of events.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_calendar {

inline constexpr char kRefreshBusyText[] = "Calendar refresh is already busy. Try again shortly.";
inline constexpr char kTooManyEventsText[] = "This calendar window has too many events. Your saved copy is preserved.";
inline constexpr char kWindowChangedText[] = "Calendar account or window changed";
inline constexpr char kInvalidCheckpointText[] = "Invalid calendar checkpoint";
inline constexpr char kCheckpointChangedText[] = "Calendar checkpoint changed";
inline constexpr char kInvalidPageText[] = "Invalid calendar page";
inline constexpr char kInvalidRowsText[] = "Invalid calendar rows";
inline constexpr char kTooLargeText[] = "This calendar window is too large. Your saved copy is preserved.";
inline constexpr char kInvalidCursorText[] = "Invalid calendar cursor";

inline constexpr int kMaxWindowPages = 50;
inline constexpr std::size_t kMaxWindowPageItems = 200;
inline constexpr std::size_t kMaxWindowCheckpointBytes = 128;
inline constexpr std::size_t kMaxWindowCursorBytes = 100;
inline constexpr std::size_t kMaxWindowBytes = 2'000'000;

// The window as the worker reads it back after the save.
boost::asio::awaitable<std::expected<json::Json, std::string>> sync_desktop_calendar(app::AppHandle app,
                                                                                     std::string expected_owner,
                                                                                     std::string from, std::string to);

}  // namespace ostrel::ostrel_calendar
