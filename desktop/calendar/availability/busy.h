// Busy intervals of the owner's calendar snapshot on the computer's own clock.
//
// Each item's wall-clock times are tied to its zone (an IANA name, or the
// computer's zone when it names none); a recurring item is expanded by its
// RFC 5545 rule. The pass is strict: a time a zone skips or repeats, an
// unreadable field, a rule it cannot expand with certainty, or any limit
// passed fails the whole pass, so no meeting time is ever offered against a
// calendar that was only partly understood. Items without a time of day
// block nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>
#include <nlohmann/json.hpp>

namespace ostrel::availability {

using Wall = date::local_time<std::chrono::seconds>;
using Instant = date::sys_time<std::chrono::seconds>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kBusyBudget{2};
inline constexpr std::size_t kMaxRecurringItems = 512;
inline constexpr std::size_t kMaxOccurrences = 512;
inline constexpr std::size_t kMaxBusyIntervals = 10'000;
inline constexpr std::size_t kMaxRuleChars = 1'024;
inline constexpr date::days kMaxEventLength{31};
inline constexpr date::days kMaxSeriesAge{73'201};
inline constexpr date::days kWindowMargin{2};

// The one failure of the pass, whatever its cause.
struct TimingFailure {};

struct Busy {
  Wall start;
  Wall end;
  bool operator==(const Busy&) const = default;
};

// The key absent or null, or a text that is empty once trimmed, gives none;
// other JSON types fail.
std::expected<std::optional<std::string>, TimingFailure> optional_text(const nlohmann::json& item,
                                                                        std::string_view key);

// "%H:%M" (5 characters) or "%H:%M:%S" (8 characters) as time of day.
std::expected<std::chrono::seconds, TimingFailure> time(std::string_view text);

// "%Y-%m-%d" in exactly 10 bytes.
std::expected<date::sys_days, TimingFailure> day(std::string_view text);

// The item's `timezone`, or `local` when it names none.
std::expected<const date::time_zone*, TimingFailure> event_zone(const nlohmann::json& item,
                                                                 const date::time_zone* local);

// The single instant a wall-clock time denotes in `zone`; a time the zone
// skips or repeats fails, never resolved by guessing.
std::expected<Instant, TimingFailure> zoned(const date::time_zone* zone, Wall wall);

// Occurrence starts of one rule text for a series starting at `dtstart`
// (wall clock of the item's zone), from `lower` to `upper` inclusive, the
// series start always among them.
// An UNTIL in UTC is read on the wall clock of `zone`.
std::expected<std::vector<Wall>, TimingFailure> expand(std::string_view rule, const date::time_zone* zone,
                                                       Wall dtstart, Wall lower, Wall upper);

// The busy intervals of `items` between the window's instants, in item order,
// as wall-clock times of `local`. `started` is read just before the first item
// and `clock` before each one, against the 2-second budget.
std::expected<std::vector<Busy>, TimingFailure> busy_intervals(const nlohmann::json& items, Instant window_start,
                                                               Instant window_end, const date::time_zone* local,
                                                               const Clock& clock);

}  // namespace ostrel::availability
