// Free meeting slots: the snapshot checks, the fixed grid and its clamps,
// with Europe/Berlin as the computer's zone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/calendar/availability/slots.h"

namespace ostrel::availability {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'740'990'000;
constexpr char kOwner[] = "owner-1";

Surroundings berlin() {
  return {date::locate_zone("Europe/Berlin"), [] { return std::chrono::steady_clock::time_point{}; }};
}

LocalNow at(date::year_month_day day, std::chrono::minutes time_of_day) {
  return LocalNow{date::local_days{day}.time_since_epoch() + time_of_day};
}

// Monday 3 March 2025, 07:00.
const LocalNow kMonday = at(date::year{2025} / 3 / 3, 7h);

json snapshot(json items = json::array()) {
  return {{"owner", kOwner},     {"complete", true},   {"source", "complete_event_history"},
          {"fetchedAt", kNow},   {"from", "2025-03-01"}, {"to", "2025-04-30"},
          {"items", std::move(items)}};
}

std::vector<std::string> starts(const std::vector<missions::Offer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) out.push_back(o.id + " " + *o.start + "/" + *o.end);
  return out;
}

using Starts = std::vector<std::string>;

TEST(MeetingSlots, SnapshotChecksAskForRefresh) {
  struct Case {
    std::string name;
    json change;
    bool refused;
  };
  const Case kCases[] = {
      {"fresh", json::object(), false},
      {"900 s old", {{"fetchedAt", kNow - 900}}, false},
      {"901 s old", {{"fetchedAt", kNow - 901}}, true},
      {"60 s ahead", {{"fetchedAt", kNow + 60}}, false},
      {"61 s ahead", {{"fetchedAt", kNow + 61}}, true},
      {"fractional", {{"fetchedAt", static_cast<double>(kNow) + 0.5}}, true},
      {"whole but written as fraction", {{"fetchedAt", json::parse(std::to_string(kNow) + ".0")}}, true},
      {"beyond signed range", {{"fetchedAt", json::parse("18446744073709551615")}}, true},
      {"text", {{"fetchedAt", std::to_string(kNow)}}, true},
      {"other owner", {{"owner", "owner-2"}}, true},
      {"incomplete", {{"complete", false}}, true},
      {"complete as text", {{"complete", "true"}}, true},
      {"other source", {{"source", "calendar_window"}}, true},
      {"from the first day", {{"from", "2025-03-03"}}, false},
      {"from a prefix", {{"from", "2025-03"}}, false},
      {"from after the first day", {{"from", "2025-03-04"}}, true},
      {"to the end day", {{"to", "2025-03-10"}}, false},
      {"to before the end day", {{"to", "2025-03-09"}}, true},
      {"items missing", {{"items", nullptr}}, true},
      {"empty items", {{"items", json::array()}}, false},
  };
  for (const auto& c : kCases) {
    json calendar = snapshot();
    calendar.merge_patch(c.change);
    auto got = slots(calendar, kOwner, kNow, kMonday, 7, 30, berlin());
    if (c.refused) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), kRefreshCalendarText) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << got.error();
    }
  }
  json crowded = snapshot(json::array());
  for (std::size_t i = 0; i <= kMaxSnapshotItems; ++i) crowded["items"].push_back({{"event_date", "2025-03-03"}});
  EXPECT_EQ(slots(crowded, kOwner, kNow, kMonday, 7, 30, berlin()).error(), kRefreshCalendarText);
  crowded["items"].erase(0);
  EXPECT_TRUE(slots(crowded, kOwner, kNow, kMonday, 7, 30, berlin()));
}

TEST(MeetingSlots, Grid) {
  const json ten_busy = {{"event_date", "2025-03-03"}, {"event_time", "10:00"}, {"end_time", "10:30"}};
  struct Case {
    std::string name;
    LocalNow local_now;
    std::uint32_t days;
    std::uint32_t minutes;
    json items;
    Starts expected;
  };
  const Case kCases[] = {
      {"two free days give six, the third none", kMonday, 3, 30, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30", "D 2025-03-04T10:00/2025-03-04T10:30",
        "E 2025-03-04T14:00/2025-03-04T14:30", "F 2025-03-04T17:00/2025-03-04T17:30"}},
      {"days 0 is today only", kMonday, 0, 30, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"short meetings are 15 minutes", kMonday, 1, 5, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T10:15", "B 2025-03-03T14:00/2025-03-03T14:15",
        "C 2025-03-03T17:00/2025-03-03T17:15"}},
      {"long meetings are 180 minutes", kMonday, 1, 240, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T13:00", "B 2025-03-03T14:00/2025-03-03T17:00"}},
      {"90 minutes at 17:00 ends at 18:30", kMonday, 1, 90, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T11:30", "B 2025-03-03T14:00/2025-03-03T15:30",
        "C 2025-03-03T17:00/2025-03-03T18:30"}},
      {"120 minutes at 17:00 is too late", kMonday, 1, 120, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T12:00", "B 2025-03-03T14:00/2025-03-03T16:00"}},
      {"exactly two hours ahead", at(date::year{2025} / 3 / 3, 8h), 1, 30, json::array(),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"a minute less than two hours", at(date::year{2025} / 3 / 3, 8h + 1min), 1, 30, json::array(),
       {"A 2025-03-03T11:00/2025-03-03T11:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"only a Saturday", at(date::year{2025} / 3 / 8, 7h), 1, 30, json::array(), {}},
      {"busy until 10:00 does not block 10:00", kMonday, 1, 30,
       json::array({{{"event_date", "2025-03-03"}, {"event_time", "09:00"}, {"end_time", "10:00"}}}),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"busy until 10:01 does", kMonday, 1, 30,
       json::array({{{"event_date", "2025-03-03"}, {"event_time", "09:00"}, {"end_time", "10:01"}}}),
       {"A 2025-03-03T11:00/2025-03-03T11:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"spacing after a busy morning", kMonday, 1, 30, json::array({ten_busy}),
       {"A 2025-03-03T11:00/2025-03-03T11:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"an all-day entry blocks nothing", kMonday, 1, 30, json::array({{{"event_date", "2025-03-03"}}}),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T14:00/2025-03-03T14:30",
        "C 2025-03-03T17:00/2025-03-03T17:30"}},
      {"a weekly series blocks every Monday", kMonday, 8, 30,
       json::array({{{"event_date", "2025-02-24"}, {"event_time", "09:30"}, {"end_time", "17:30"},
                     {"recurrence_rule", "weekly"}}}),
       {"A 2025-03-04T10:00/2025-03-04T10:30", "B 2025-03-04T14:00/2025-03-04T14:30",
        "C 2025-03-04T17:00/2025-03-04T17:30", "D 2025-03-05T10:00/2025-03-05T10:30",
        "E 2025-03-05T14:00/2025-03-05T14:30", "F 2025-03-05T17:00/2025-03-05T17:30"}},
      {"New York meeting seen on Berlin's clock", kMonday, 1, 30,
       json::array({{{"event_date", "2025-03-03"}, {"event_time", "08:00"}, {"timezone", "America/New_York"}}}),
       {"A 2025-03-03T10:00/2025-03-03T10:30", "B 2025-03-03T15:00/2025-03-03T15:30"}},
  };
  for (const auto& c : kCases) {
    auto got = slots(snapshot(c.items), kOwner, kNow, c.local_now, c.days, c.minutes, berlin());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(starts(*got), c.expected) << c.name;
  }
}

TEST(MeetingSlots, OffersCarryLabels) {
  auto got = slots(snapshot(), kOwner, kNow, kMonday, 1, 30, berlin());
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->empty());
  EXPECT_EQ(got->front(), (missions::Offer{"A", "Mon 3 Mar, 10:00\u201310:30", "2025-03-03T10:00", "2025-03-03T10:30"}));
}

TEST(MeetingSlots, ThirtyDaysSearchTwentyOne) {
  json calendar = snapshot();
  calendar["to"] = "2025-03-23";
  EXPECT_EQ(slots(calendar, kOwner, kNow, kMonday, 30, 30, berlin()).error(), kRefreshCalendarText);
  calendar["to"] = "2025-03-24";
  EXPECT_TRUE(slots(calendar, kOwner, kNow, kMonday, 30, 30, berlin()));
}

TEST(MeetingSlots, TimingFailures) {
  const json bad_rule = {{"event_date", "2025-03-03"}, {"event_time", "09:00"}, {"recurrence_rule", "FREQ=HOURLY"}};
  EXPECT_EQ(slots(snapshot(json::array({bad_rule})), kOwner, kNow, kMonday, 7, 30, berlin()).error(),
            kTimingUncheckedText);
  // Santiago skips midnight when its clocks go forward on 7 September 2025.
  Surroundings santiago{date::locate_zone("America/Santiago"), berlin().clock};
  json calendar = snapshot();
  calendar["from"] = "2025-09-01";
  calendar["to"] = "2025-09-30";
  EXPECT_EQ(slots(calendar, kOwner, kNow, at(date::year{2025} / 9 / 6, 7h), 1, 30, santiago).error(),
            kTimingUncheckedText);
  EXPECT_TRUE(slots(calendar, kOwner, kNow, at(date::year{2025} / 9 / 8, 7h), 1, 30, santiago));
}

}  // namespace
}  // namespace ostrel::availability

namespace ostrel::availability {
namespace {

TEST(BusyWindow, TheSnapshotsBusyTimesAsInstants) {
  const json items = json::array({{{"event_date", "2025-03-03"}, {"event_time", "10:00"}, {"end_time", "10:30"}},
                                  {{"event_date", "2025-03-04"}}});
  auto window = busy_window(snapshot(items), kOwner, kNow, kMonday, 2, berlin());
  ASSERT_TRUE(window) << window.error();
  // Berlin is at UTC+1 on 3 March 2025.
  constexpr std::uint64_t kMonday0 = 1'740'956'400'000;  // 2025-03-03T00:00+01:00
  EXPECT_EQ(window->from_ms, kMonday0);
  EXPECT_EQ(window->to_ms, kMonday0 + 2 * 86'400'000);
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(window->busy, (Pairs{{kMonday0 + 10 * 3'600'000, kMonday0 + 10 * 3'600'000 + 1'800'000}}));
  // The same checks as for offers: without them the agent counts the owner busy.
  EXPECT_EQ(busy_window(snapshot(items), kOwner, kNow + 901, kMonday, 2, berlin()).error(), kRefreshCalendarText);
  json unreadable = items;
  unreadable.push_back({{"event_date", "2025-03-03"}, {"event_time", 930}});
  EXPECT_EQ(busy_window(snapshot(unreadable), kOwner, kNow, kMonday, 2, berlin()).error(), kTimingUncheckedText);
}

}  // namespace
}  // namespace ostrel::availability
