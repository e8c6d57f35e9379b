// Up to six free meeting times in the owner's coming working days, offered
// from a fixed grid (10, 11, 14, 15, 16 and 17 o'clock, Monday to Friday,
// ending by 18:30, at least two hours from now, three hours apart on one
// day). It proposes only from a fresh, complete snapshot of the owner's
// calendar that covers the whole search, and only when every event's timing
// and recurrence is understood; otherwise it gives one fixed sentence for the
// owner. Nothing is booked or stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "desktop/calendar/availability/busy.h"
#include "desktop/replies/auto_reply/offer.h"

namespace ostrel::availability {

inline constexpr char kRefreshCalendarText[] = "Refresh your full Ostrel calendar before offering meeting times.";
inline constexpr char kTimingUncheckedText[] =
    "Some calendar timing or recurrence could not be checked. Review your calendar before offering meeting times.";
inline constexpr char kCompleteSource[] = "complete_event_history";

inline constexpr std::uint32_t kMaxSearchDays = 21;
inline constexpr std::uint32_t kMinMeetingMinutes = 15;
inline constexpr std::uint32_t kMaxMeetingMinutes = 180;
inline constexpr std::size_t kMaxOffers = 6;
inline constexpr std::size_t kMaxSnapshotItems = 10'000;
inline constexpr std::int64_t kMaxSnapshotAge = 900;
inline constexpr std::int64_t kMaxSnapshotAhead = 60;

using LocalNow = date::local_time<std::chrono::nanoseconds>;

// The computer's zone and the clock of the busy-interval budget; tests inject
// both.
struct Surroundings {
  const date::time_zone* zone = nullptr;  // none: the computer's current zone
  Clock clock;                            // none: the steady clock
};

std::expected<std::vector<missions::Offer>, std::string> slots(const nlohmann::json& calendar, std::string_view owner,
                                                               std::int64_t now, LocalNow local_now,
                                                               std::uint32_t days, std::uint32_t minutes,
                                                               const Surroundings& surroundings = {});

// The owner's busy times for the `days` from the local midnight of
// `local_now`, as instants in milliseconds since 1970, for a reader that
// offers times for the owner without asking (the messaging agent). The
// snapshot passes the same checks as for `slots`; a wall-clock bound that
// the zone skips or repeats is widened to cover both readings.
struct BusyWindow {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> busy;
};
std::expected<BusyWindow, std::string> busy_window(const nlohmann::json& calendar, std::string_view owner,
                                                   std::int64_t now, LocalNow local_now, std::uint32_t days,
                                                   const Surroundings& surroundings = {});

}  // namespace ostrel::availability
