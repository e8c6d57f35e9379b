// Free meeting times over a crowded calendar: `availability::slots` over
// 10,000 events (500 of them recurring) in three zones, beside a bare loop
// that expands the same rules with libical and converts every start and end
// with date/tz. The goal is within twice the bare loop and well under the
// 2-second budget of the busy pass.
#include <libical/ical.h>

#include <cstdio>
#include <string>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "bench/figures.h"
#include "desktop/calendar/availability/slots.h"

namespace {

using nlohmann::json;
using namespace date::literals;
using Wall = ostrel::availability::Wall;

constexpr int kEvents = 10'000;
constexpr int kRecurring = 500;
constexpr int kRuns = 7;
constexpr std::uint32_t kDays = 21;
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo"};
const char* const kRules[] = {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", "FREQ=MONTHLY;BYMONTHDAY=3",
                              "RRULE:FREQ=WEEKLY;COUNT=200", "FREQ=WEEKLY;UNTIL=20270101T000000Z"};

// Events over two years around the search window, each at a whole hour
// from 09:00 to 16:00 on its own zone's clock.
json calendar(std::int64_t now) {
  json items = json::array();
  const date::sys_days first = date::sys_days{2025_y / 4 / 1};
  for (int i = 0; i < kEvents; ++i) {
    const bool recurring = i % (kEvents / kRecurring) == 0;
    const date::sys_days day = recurring ? first + date::days{i % 200} : first + date::days{(i * 7) % 730};
    const int hour = 9 + i % 8;
    char time[6], end[6];
    std::snprintf(time, sizeof time, "%02d:00", hour);
    std::snprintf(end, sizeof end, "%02d:45", hour);
    json item = {{"id", "e-" + std::to_string(i)},   {"title", "Event"},   {"event_date", date::format("%F", day)},
                 {"event_time", time},               {"end_time", end},    {"timezone", kZones[i % 3]}};
    if (recurring) {
      item["is_recurring"] = true;
      item["recurrence_rule"] = kRules[(i / (kEvents / kRecurring)) % 5];
    }
    items.push_back(std::move(item));
  }
  return {{"owner", "owner-1"}, {"complete", true}, {"source", "complete_event_history"}, {"fetchedAt", now},
          {"from", "2026-03-02"}, {"to", "2026-03-23"}, {"items", std::move(items)}};
}

icaltimetype floating(Wall wall) {
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{wall - day};
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(hms.hours().count());
  t.minute = static_cast<int>(hms.minutes().count());
  return t;
}

Wall wall_of(const icaltimetype& t) {
  const date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                                 date::day{static_cast<unsigned>(t.day)}};
  return Wall{date::local_days{ymd}.time_since_epoch() + std::chrono::hours{t.hour} + std::chrono::minutes{t.minute}};
}

// The floor: every rule expanded from its start to the window's end, and
// every start and end within the window turned into an instant, with
// nothing checked.
std::size_t bare_loop(const json& items, Wall lower, Wall upper) {
  std::size_t converted = 0;
  for (const json& item : items["items"]) {
    const date::time_zone* zone = date::locate_zone(item["timezone"].get<std::string>());
    const std::string& day = item["event_date"].get_ref<const std::string&>();
    const std::string& time = item["event_time"].get_ref<const std::string&>();
    const date::year_month_day ymd{date::year{std::stoi(day.substr(0, 4))},
                                   date::month{static_cast<unsigned>(std::stoi(day.substr(5, 2)))},
                                   date::day{static_cast<unsigned>(std::stoi(day.substr(8, 2)))}};
    const Wall start = Wall{date::local_days{ymd}.time_since_epoch() + std::chrono::hours{std::stoi(time.substr(0, 2))} +
                            std::chrono::minutes{std::stoi(time.substr(3, 2))}};
    const auto length = std::chrono::minutes{45};
    if (!item.contains("recurrence_rule")) {
      if (start < lower || start > upper) continue;
      converted += zone->to_sys(start, date::choose::earliest) < zone->to_sys(start + length, date::choose::earliest);
      continue;
    }
    std::string rule = item["recurrence_rule"].get<std::string>();
    if (rule.starts_with("RRULE:")) rule.erase(0, 6);
    icalrecurrencetype parsed = icalrecurrencetype_from_string(rule.c_str());
    icalrecur_iterator* it = icalrecur_iterator_new(parsed, floating(start));
    for (icaltimetype next = icalrecur_iterator_next(it); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(it)) {
      const Wall at = wall_of(next);
      if (at > upper) break;
      if (at < lower) continue;
      converted += zone->to_sys(at, date::choose::earliest) < zone->to_sys(at + length, date::choose::earliest);
    }
    icalrecur_iterator_free(it);
  }
  return converted;
}

}  // namespace

int main() {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const auto instant = date::sys_days{2026_y / 3 / 2} + std::chrono::hours{7};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  const auto local_now = berlin->to_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(instant));
  const json snapshot = calendar(now);
  const Wall lower = Wall{(date::local_days{2026_y / 3 / 2} - date::days{2}).time_since_epoch()};
  const Wall upper = Wall{(date::local_days{2026_y / 3 / 2} + date::days{kDays + 2}).time_since_epoch()};

  std::vector<double> slot_times, bare_times;
  std::size_t offers = 0, converted = 0;
  std::string reason;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto found = ostrel::availability::slots(snapshot, "owner-1", now, local_now, kDays, 30, {berlin, {}});
    slot_times.push_back(ostrel::bench::ms_since(start));
    if (found) {
      offers = found->size();
    } else {
      reason = found.error();
    }
    start = std::chrono::steady_clock::now();
    converted = bare_loop(snapshot, lower, upper);
    bare_times.push_back(ostrel::bench::ms_since(start));
  }
  const double slots_ms = ostrel::bench::median(slot_times);
  const double bare_ms = ostrel::bench::median(bare_times);
  std::printf("availability::slots, %d events (%d recurring, 3 zones), %u days: median %.1f ms over %d runs, %zu offers%s%s\n",
              kEvents, kRecurring, kDays, slots_ms, kRuns, offers, reason.empty() ? "" : ", failed: ", reason.c_str());
  std::printf("bare libical + date/tz loop over the same events: median %.1f ms (%zu intervals)\n", bare_ms, converted);
  std::printf("ratio %.2fx (goal within 2x); budget 2000 ms\n", slots_ms / bare_ms);
  return reason.empty() ? 0 : 1;
}
