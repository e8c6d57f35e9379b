#include "desktop/calendar/availability/slots.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace ostrel::availability {
namespace {

using namespace std::chrono_literals;

constexpr std::array kCandidateStarts = {10h, 11h, 14h, 15h, 16h, 17h};
constexpr auto kEarliestLead = 120min;
constexpr auto kLatestEnd = 18h + 30min;
constexpr auto kSameDaySpacing = 3h;
constexpr std::array kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The dates the offers and the snapshot's texts can be written for.
constexpr date::year kFirstYear{1};
constexpr date::year kLastYear{9999};

std::string day_text(date::local_days day) {
  const date::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string minute_text(Wall wall) {
  const auto day = date::floor<date::days>(wall);
  const date::hh_mm_ss<std::chrono::seconds> hms{wall - day};
  return fmt::format("{}T{:02}:{:02}", day_text(day), hms.hours().count(), hms.minutes().count());
}

std::string label(Wall start, Wall end) {
  const auto day = date::floor<date::days>(start);
  const date::year_month_day ymd{day};
  const date::weekday weekday{day};
  const auto clock = [](Wall wall) {
    const date::hh_mm_ss<std::chrono::seconds> hms{wall - date::floor<date::days>(wall)};
    return fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
  };
  return fmt::format("{} {} {}, {}\u2013{}", kWeekdays[weekday.c_encoding()], static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], clock(start), clock(end));
}

bool text_equals(const nlohmann::json& calendar, const char* key, std::string_view expected) {
  const auto it = calendar.find(key);
  return it != calendar.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool fresh(const nlohmann::json& calendar, std::int64_t now) {
  const auto it = calendar.find("fetchedAt");
  if (it == calendar.end()) return false;
  std::int64_t fetched = 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    fetched = it->get<std::int64_t>();
  } else if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    fetched = static_cast<std::int64_t>(value);
  } else {
    return false;
  }
  return fetched > 0 && fetched <= now + kMaxSnapshotAhead && fetched >= now - kMaxSnapshotAge;
}

// Every check of the snapshot, in order; any miss asks for a refresh.
bool snapshot_usable(const nlohmann::json& calendar, std::string_view owner, std::int64_t now,
                     const std::string& first_day, const std::string& end_day) {
  if (!calendar.is_object()) return false;
  if (!text_equals(calendar, "owner", owner)) return false;
  const auto complete = calendar.find("complete");
  if (complete == calendar.end() || !complete->is_boolean() || !complete->get<bool>()) return false;
  if (!text_equals(calendar, "source", kCompleteSource)) return false;
  if (!fresh(calendar, now)) return false;
  const auto from = calendar.find("from");
  if (from == calendar.end() || !from->is_string() || from->get_ref<const std::string&>() > first_day) return false;
  const auto to = calendar.find("to");
  if (to == calendar.end() || !to->is_string() || to->get_ref<const std::string&>() < end_day) return false;
  const auto items = calendar.find("items");
  return items != calendar.end() && items->is_array() && items->size() <= kMaxSnapshotItems;
}

}  // namespace

std::expected<std::vector<missions::Offer>, std::string> slots(const nlohmann::json& calendar, std::string_view owner,
                                                               std::int64_t now, LocalNow local_now,
                                                               std::uint32_t days, std::uint32_t minutes,
                                                               const Surroundings& surroundings) {
  const auto timing = std::unexpected(std::string(kTimingUncheckedText));
  const std::uint32_t day_count = std::clamp<std::uint32_t>(days, 1, kMaxSearchDays);
  const std::chrono::minutes length{std::clamp(minutes, kMinMeetingMinutes, kMaxMeetingMinutes)};
  const auto first = date::floor<date::days>(local_now);
  const auto end = first + date::days{day_count};
  const date::year_month_day first_ymd{first};
  const date::year_month_day end_ymd{end};
  if (first_ymd.year() < kFirstYear || end_ymd.year() > kLastYear) return timing;

  const auto first_text = day_text(first);
  const auto end_text = day_text(end);
  if (!snapshot_usable(calendar, owner, now, first_text, end_text)) {
    return std::unexpected(std::string(kRefreshCalendarText));
  }

  const date::time_zone* zone = surroundings.zone;
  Clock clock = surroundings.clock ? surroundings.clock : Clock{[] { return std::chrono::steady_clock::now(); }};
  std::vector<Busy> busy;
  try {
    if (zone == nullptr) zone = date::current_zone();
    const auto window_start = zoned(zone, Wall{first.time_since_epoch()});
    const auto window_end = zoned(zone, Wall{end.time_since_epoch()});
    if (!window_start || !window_end) return timing;
    auto found = busy_intervals(calendar.at("items"), *window_start, *window_end, zone, clock);
    if (!found) return timing;
    busy = std::move(*found);
  } catch (const std::exception&) {
    return timing;
  }

  const auto earliest = local_now + kEarliestLead;
  std::vector<std::pair<Wall, Wall>> chosen;
  for (auto day = first; day < end && chosen.size() < kMaxOffers; day += date::days{1}) {
    const date::weekday weekday{day};
    if (weekday == date::Saturday || weekday == date::Sunday) continue;
    for (const auto at : kCandidateStarts) {
      const Wall start = Wall{day.time_since_epoch()} + at;
      const Wall finish = start + length;
      if (start < earliest) continue;
      if (finish - date::floor<date::days>(finish) > kLatestEnd) continue;
      const bool overlaps = std::any_of(busy.begin(), busy.end(), [&](const Busy& interval) {
        return interval.start < finish && start < interval.end;
      });
      if (overlaps) continue;
      if (!chosen.empty() && date::floor<date::days>(chosen.back().first) == day &&
          start - chosen.back().first < kSameDaySpacing) {
        continue;
      }
      chosen.emplace_back(start, finish);
      if (chosen.size() == kMaxOffers) break;
    }
  }

  std::vector<missions::Offer> offers;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const auto& [start, finish] = chosen[i];
    offers.push_back({std::string(1, static_cast<char>('A' + i)), label(start, finish), minute_text(start),
                      minute_text(finish)});
  }
  return offers;
}

std::expected<BusyWindow, std::string> busy_window(const nlohmann::json& calendar, std::string_view owner,
                                                   std::int64_t now, LocalNow local_now, std::uint32_t days,
                                                   const Surroundings& surroundings) {
  const auto timing = std::unexpected(std::string(kTimingUncheckedText));
  const std::uint32_t day_count = std::clamp<std::uint32_t>(days, 1, kMaxSearchDays);
  const auto first = date::floor<date::days>(local_now);
  const auto end = first + date::days{day_count};
  const date::year_month_day first_ymd{first};
  const date::year_month_day end_ymd{end};
  if (first_ymd.year() < date::year{1970} || end_ymd.year() > kLastYear) return timing;
  if (!snapshot_usable(calendar, owner, now, day_text(first), day_text(end))) {
    return std::unexpected(std::string(kRefreshCalendarText));
  }
  Clock clock = surroundings.clock ? surroundings.clock : Clock{[] { return std::chrono::steady_clock::now(); }};
  try {
    const date::time_zone* zone = surroundings.zone ? surroundings.zone : date::current_zone();
    auto ms = [](Instant at) {
      return static_cast<std::uint64_t>(std::max<std::int64_t>(0, at.time_since_epoch().count())) * 1000;
    };
    // The earlier reading of a start and the later one of an end: a time
    // the zone repeats blocks both of its instants.
    auto earliest = [&](Wall wall) { return ms(zone->to_sys(wall, date::choose::earliest)); };
    auto latest = [&](Wall wall) { return ms(zone->to_sys(wall, date::choose::latest)); };
    const Wall window_start{first.time_since_epoch()};
    const Wall window_end{end.time_since_epoch()};
    BusyWindow out{earliest(window_start), latest(window_end), {}};
    auto found = busy_intervals(calendar.at("items"), zone->to_sys(window_start, date::choose::earliest),
                                zone->to_sys(window_end, date::choose::latest), zone, clock);
    if (!found) return timing;
    for (const auto& interval : *found) {
      auto from = earliest(interval.start), to = latest(interval.end);
      if (from < to) out.busy.emplace_back(from, to);
    }
    return out;
  } catch (const std::exception&) {
    return timing;
  }
}

}  // namespace ostrel::availability
