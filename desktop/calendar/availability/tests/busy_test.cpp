// The busy-interval pass: reading items, zones with their gaps and overlaps,
// recurrence rules and the limits, with Europe/Berlin as the computer's zone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/calendar/availability/busy.h"

namespace ostrel::availability {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

Wall wall(const std::string& text) {
  // "YYYY-MM-DDTHH:MM"
  auto d = day(text.substr(0, 10));
  auto t = time(text.substr(11, 5));
  return Wall{d->time_since_epoch() + *t};
}

std::string text(Wall w) {
  return date::format("%Y-%m-%dT%H:%M", w);
}

Clock frozen() {
  return [] { return std::chrono::steady_clock::time_point{}; };
}

// Busy intervals of `items` over local days [from, to) in Berlin, written
// "start/end", or nothing on failure.
std::optional<std::vector<std::string>> run(const json& items, const std::string& from = "2025-03-24",
                                            const std::string& to = "2025-04-07", Clock clock = frozen()) {
  const auto start = zoned(berlin(), wall(from + "T00:00"));
  const auto end = zoned(berlin(), wall(to + "T00:00"));
  auto busy = busy_intervals(items, *start, *end, berlin(), clock);
  if (!busy) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& b : *busy) out.push_back(text(b.start) + "/" + text(b.end));
  return out;
}

using Strings = std::vector<std::string>;

struct ItemCase {
  std::string name;
  json item;
  std::optional<Strings> busy;  // nothing: the pass fails
};

TEST(BusyIntervals, ItemsAreReadStrictly) {
  const ItemCase kCases[] = {
      {"no time blocks nothing", {{"event_date", "2025-03-25"}}, Strings{}},
      {"blank time blocks nothing", {{"event_date", "2025-03-25"}, {"event_time", "  "}}, Strings{}},
      {"numeric time fails", {{"event_date", "2025-03-25"}, {"event_time", 930}}, std::nullopt},
      {"wrong type of time fails even with event_time",
       {{"event_date", "2025-03-25"}, {"event_time", "09:30"}, {"time", false}},
       std::nullopt},
      {"four-character time fails", {{"event_date", "2025-03-25"}, {"event_time", "9:30"}}, std::nullopt},
      {"hh:mm", {{"event_date", "2025-03-25"}, {"event_time", "09:30"}}, Strings{"2025-03-25T09:30/2025-03-25T10:30"}},
      {"hh:mm:ss with spaces",
       {{"event_date", "2025-03-25"}, {"time", " 09:30:00 "}},
       Strings{"2025-03-25T09:30/2025-03-25T10:30"}},
      {"date falls back to date", {{"event_date", 5}, {"date", "2025-03-25"}, {"time", "09:30"}},
       Strings{"2025-03-25T09:30/2025-03-25T10:30"}},
      {"date without zeros fails", {{"event_date", "2025-3-25"}, {"event_time", "09:30"}}, std::nullopt},
      {"no date fails", {{"event_time", "09:30"}}, std::nullopt},
      {"not an object fails", json::array(), std::nullopt},
      {"empty zone is the computer's",
       {{"event_date", "2025-03-25"}, {"event_time", "09:30"}, {"timezone", ""}},
       Strings{"2025-03-25T09:30/2025-03-25T10:30"}},
      {"unknown zone fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:30"}, {"timezone", "Mars/Olympus"}},
       std::nullopt},
      {"other zone is converted",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"timezone", "America/New_York"}},
       Strings{"2025-03-25T14:00/2025-03-25T15:00"}},
      {"end date without end time fails",
       {{"event_date", "2025-03-25"}, {"event_time", "22:00"}, {"end_date", "2025-03-26"}},
       std::nullopt},
      {"end before start fails",
       {{"event_date", "2025-03-25"}, {"event_time", "10:00"}, {"end_time", "09:00"}},
       std::nullopt},
      {"past midnight with end date",
       {{"event_date", "2025-03-25"}, {"event_time", "22:00"}, {"end_date", "2025-03-26"}, {"end_time", "01:00"}},
       Strings{"2025-03-25T22:00/2025-03-26T01:00"}},
      {"exactly 31 days",
       {{"event_date", "2025-03-01"}, {"event_time", "10:00"}, {"end_date", "2025-04-01"}, {"end_time", "10:00"}},
       Strings{"2025-03-01T10:00/2025-04-01T10:00"}},
      {"31 days and a minute fails",
       {{"event_date", "2025-03-01"}, {"event_time", "10:00"}, {"end_date", "2025-04-01"}, {"end_time", "10:01"}},
       std::nullopt},
      {"recurring without rule fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"is_recurring", true}, {"recurrence_rule", "None"}},
       std::nullopt},
      {"recurring with empty rule fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"is_recurring", true}, {"recurrence_rule", " "}},
       std::nullopt},
      {"recurring as text fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"is_recurring", "yes"}},
       std::nullopt},
      {"a rule expands even when not flagged",
       {{"event_date", "2025-04-04"}, {"event_time", "09:00"}, {"is_recurring", false}, {"recurrence_rule", "dAiLy"}},
       Strings{"2025-04-04T09:00/2025-04-04T10:00", "2025-04-05T09:00/2025-04-05T10:00",
               "2025-04-06T09:00/2025-04-06T10:00"}},
      {"prefix and count",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "RRULE:FREQ=DAILY;COUNT=3"}},
       Strings{"2025-03-25T09:00/2025-03-25T10:00", "2025-03-26T09:00/2025-03-26T10:00",
               "2025-03-27T09:00/2025-03-27T10:00"}},
      {"lower-case prefix is not removed",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "rrule:FREQ=DAILY;COUNT=3"}},
       std::nullopt},
      {"space in rule fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=DAILY; COUNT=3"}},
       std::nullopt},
      {"hourly fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=HOURLY"}},
       std::nullopt},
      {"byhour fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=DAILY;BYHOUR=9"}},
       std::nullopt},
      {"garbage rule fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=SOMETIMES"}},
       std::nullopt},
      {"out-of-range month day fails",
       {{"event_date", "2025-03-25"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=MONTHLY;BYMONTHDAY=32"}},
       std::nullopt},
      {"UNTIL in UTC is read on the item's clock",
       {{"event_date", "2025-03-24"},
        {"event_time", "09:00"},
        {"recurrence_rule", "FREQ=DAILY;UNTIL=20250326T080000Z"}},
       Strings{"2025-03-24T09:00/2025-03-24T10:00", "2025-03-25T09:00/2025-03-25T10:00",
               "2025-03-26T09:00/2025-03-26T10:00"}},
      {"UNTIL before the series start fails",
       {{"event_date", "2025-03-24"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=DAILY;UNTIL=20250301T000000Z"}},
       std::nullopt},
      {"an off-rule start still blocks",
       {{"event_date", "2025-03-26"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=WEEKLY;BYDAY=MO"}},
       Strings{"2025-03-26T09:00/2025-03-26T10:00", "2025-03-31T09:00/2025-03-31T10:00"}},
      {"start in the spring gap fails",
       {{"event_date", "2025-03-30"}, {"event_time", "02:30"}},
       std::nullopt},
      {"occurrence in the spring gap fails",
       {{"event_date", "2025-03-28"}, {"event_time", "02:30"}, {"recurrence_rule", "FREQ=DAILY"}},
       std::nullopt},
      {"occurrence across the change keeps local hours",
       {{"event_date", "2025-03-29"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=DAILY;COUNT=2"}},
       Strings{"2025-03-29T09:00/2025-03-29T10:00", "2025-03-30T09:00/2025-03-30T10:00"}},
      {"gap far outside the window is skipped unconsulted",
       {{"event_date", "2025-03-09"}, {"event_time", "02:30"}, {"timezone", "America/New_York"}},
       Strings{}},
      {"gap of another zone near the window fails",
       {{"event_date", "2025-03-09"}, {"event_time", "02:30"}, {"timezone", "America/New_York"}},
       std::nullopt},
      {"straddling the window start is not cut",
       {{"event_date", "2025-03-23"}, {"event_time", "22:00"}, {"end_date", "2025-03-24"}, {"end_time", "02:00"}},
       Strings{"2025-03-23T22:00/2025-03-24T02:00"}},
      {"ending at the window start is outside",
       {{"event_date", "2025-03-23"}, {"event_time", "23:00"}, {"end_date", "2025-03-24"}, {"end_time", "00:00"}},
       Strings{}},
      {"an old daily series",
       {{"event_date", "2024-05-28"}, {"event_time", "07:00"}, {"recurrence_rule", "FREQ=DAILY;INTERVAL=7"}},
       Strings{"2025-03-25T07:00/2025-03-25T08:00", "2025-04-01T07:00/2025-04-01T08:00"}},
  };
  for (const auto& c : kCases) {
    const bool near_new_york_gap = c.name == "gap of another zone near the window fails";
    const auto got = near_new_york_gap ? run(json::array({c.item}), "2025-03-10", "2025-03-17")
                                       : run(json::array({c.item}));
    EXPECT_EQ(got, c.busy) << c.name;
  }
}

TEST(BusyIntervals, RepeatedHourOfTheFallBackFails) {
  const json items = {{{"event_date", "2025-10-26"}, {"event_time", "02:30"}}};
  EXPECT_FALSE(run(items, "2025-10-20", "2025-10-27"));
  const json ny = {{{"event_date", "2025-11-02"}, {"event_time", "01:30"}, {"timezone", "America/New_York"}}};
  EXPECT_FALSE(run(ny, "2025-10-31", "2025-11-03"));
  EXPECT_TRUE(run(ny, "2025-10-20", "2025-10-27"));
}

TEST(BusyIntervals, ZonedRefusesGapAndOverlap) {
  const auto* ny = date::locate_zone("America/New_York");
  EXPECT_FALSE(zoned(ny, wall("2025-03-09T02:30")));
  EXPECT_FALSE(zoned(ny, wall("2025-11-02T01:30")));
  EXPECT_FALSE(zoned(berlin(), wall("2025-03-30T02:00")));
  EXPECT_FALSE(zoned(berlin(), wall("2025-10-26T02:59")));
  EXPECT_EQ(zoned(berlin(), wall("2025-03-30T03:00"))->time_since_epoch(),
            zoned(ny, wall("2025-03-29T21:00"))->time_since_epoch());
}

TEST(BusyIntervals, ExpansionStopsAtTheFiveHundredTwelfthOccurrence) {
  const Wall start = wall("2025-01-01T09:00");
  const auto ok = expand("FREQ=DAILY", berlin(), start, start, start + date::days{510});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 511u);
  EXPECT_FALSE(expand("FREQ=DAILY", berlin(), start, start, start + date::days{511}));
  // Bounds are inclusive on both ends.
  const auto edges = expand("FREQ=DAILY", berlin(), start, start + date::days{1}, start + date::days{3});
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->size(), 3u);
}

json hour_items(std::size_t count, const std::string& rule = "") {
  json items = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    json item = {{"event_date", "2025-03-25"}, {"event_time", "09:00"}};
    if (!rule.empty()) item["recurrence_rule"] = rule;
    items.push_back(item);
  }
  return items;
}

TEST(BusyIntervals, Limits) {
  EXPECT_EQ(run(hour_items(kMaxBusyIntervals))->size(), kMaxBusyIntervals);
  EXPECT_FALSE(run(hour_items(kMaxBusyIntervals + 1)));
  EXPECT_EQ(run(hour_items(kMaxRecurringItems, "FREQ=YEARLY"))->size(), kMaxRecurringItems);
  EXPECT_FALSE(run(hour_items(kMaxRecurringItems + 1, "FREQ=YEARLY")));
}

TEST(BusyIntervals, SeriesAge) {
  const auto window = date::local_days{date::year{2025} / 3 / 24};
  const auto at = [&](date::days back, const std::string& time) {
    const date::year_month_day ymd{window - back};
    return json::array({{{"event_date", date::format("%Y-%m-%d", ymd)}, {"event_time", time},
                         {"recurrence_rule", "FREQ=YEARLY;BYMONTH=1"}}});
  };
  EXPECT_FALSE(run(at(kMaxSeriesAge, "00:00")));
  EXPECT_TRUE(run(at(kMaxSeriesAge, "10:00")));
}

TEST(BusyIntervals, BudgetIsTestedBeforeEachItem) {
  const auto ticking = [] {
    auto ticks = std::make_shared<int>(-1);
    return Clock{[ticks] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds{++*ticks}; }};
  };
  // The first reading starts the budget; items are checked at 1 s, 2 s, 3 s.
  EXPECT_TRUE(run(hour_items(2), "2025-03-24", "2025-04-07", ticking()));
  EXPECT_FALSE(run(hour_items(3), "2025-03-24", "2025-04-07", ticking()));
}

}  // namespace
}  // namespace ostrel::availability
