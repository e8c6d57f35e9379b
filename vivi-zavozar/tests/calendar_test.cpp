// Calendar windows and availability through the real worker: the choice
// between a cached window and the event history, pruning, covering windows
// and both forms of the availability answer.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json window(const std::string& from, const std::string& to) {
  return {{"command", "calendar_window"}, {"from", from}, {"to", to}};
}

Json save(const std::string& from, const std::string& to, std::int64_t fetched_at, Json items) {
  return {{"command", "save_calendar_window"}, {"from", from}, {"to", to}, {"fetched_at", fetched_at}, {"items", items}};
}

Json item(const std::string& id) { return {{"id", id}, {"title", "T " + id}, {"event_date", "2024-01-05"}}; }

TEST(CalendarWindow, RangesMustBeDaysInOrder) {
  StoreSession session;
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2024-1-05", "2024-01-06"}, {"2024 01-05", "2024-01-06"}, {"2024-01-06", "2024-01-05"}, {"", ""}}) {
    EXPECT_EQ(session.error(window(from, to)), "InvalidPage") << from;
    EXPECT_EQ(session.error({{"command", "availability_calendar"}, {"from", from}, {"to", to}}), "InvalidPage") << from;
    EXPECT_EQ(session.error(save(from, to, 1, Json::array())), "InvalidPage") << from;
  }
  EXPECT_EQ(session.result(window("2024-01-05", "2024-01-05")),
            (Json{{"owner", kOwner}, {"from", "2024-01-05"}, {"to", "2024-01-05"}, {"fetchedAt", nullptr},
                  {"cached", false}, {"items", Json::array()}}));
  EXPECT_EQ(session.result(window("0000-00-00", "2024-02-30"))["cached"], false);
}

TEST(CalendarWindow, TheLaterFetchWinsAndTheSavedWindowTakesATie) {
  StoreSession session;
  const Json cached_items = {item("w1")};
  auto saved = session.result(save("2024-01-01", "2024-01-31", 100, cached_items));
  EXPECT_EQ(saved, (Json{{"owner", kOwner}, {"from", "2024-01-01"}, {"to", "2024-01-31"}, {"fetchedAt", 100},
                         {"cached", true}, {"items", cached_items}}));
  const std::vector<Json> history = {event("e1", "Multi", "2023-12-30", {{"end_date", "2024-01-02"}}),
                                     event("e2", "Day", "2024-01-31", {{"end_date", ""}}),
                                     event("e3", "Later", "2024-02-01")};

  // The event history pulled in the same second: the window's refresh may
  // have read the account after the pull, so the saved window answers.
  scan_events(session, history, 200, 100);
  EXPECT_EQ(session.result(window("2024-01-01", "2024-01-31")), saved);
  // A refresh saved after a pull of the same second answers its own items.
  const Json made = {item("w1"), item("w2")};
  EXPECT_EQ(session.result(save("2024-01-01", "2024-01-31", 100, made))["items"], made);

  // Pulled a second later: the window is cut from the history.
  scan_events(session, history, 200, 101);
  auto later = session.result(window("2024-01-01", "2024-01-31"));
  EXPECT_EQ(later["source"], "saved_event_history");
  EXPECT_EQ(later["fetchedAt"], 101);
  EXPECT_EQ(later["cached"], true);
  ASSERT_EQ(later["items"].size(), 2u);
  EXPECT_EQ(later["items"][0]["id"], "e1");
  EXPECT_EQ(later["items"][1]["id"], "e2");

  // An older save leaves the stored window; a newer one wins over the history.
  EXPECT_EQ(session.result(save("2024-01-01", "2024-01-31", 50, {item("old")}))["source"], "saved_event_history");
  auto newer = session.result(save("2024-01-01", "2024-01-31", 102, {item("new")}));
  EXPECT_EQ(newer["items"], Json::array({item("new")}));
  EXPECT_FALSE(newer.contains("source"));
  EXPECT_EQ(session.result(save("2024-01-01", "2024-01-31", 50, {item("old")}))["items"], Json::array({item("new")}));
}

TEST(CalendarWindow, SavedItemsFollowTheirRules) {
  StoreSession session;
  Json many = Json::array();
  for (int i = 0; i < 10'001; ++i) many.push_back({{"id", std::to_string(i)}, {"title", ""}, {"event_date", ""}});
  Json ten_thousand = many;
  ten_thousand.erase(ten_thousand.size() - 1);
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"10,000 items", save("2024-01-01", "2024-01-02", 1, ten_thousand), ""},
      {"10,001 items", save("2024-01-01", "2024-01-02", 1, many), "InvalidPage"},
      {"id of 100 bytes", save("2024-01-01", "2024-01-02", 1, {item(std::string(100, 'i'))}), ""},
      {"id of 101 bytes", save("2024-01-01", "2024-01-02", 1, {item(std::string(101, 'i'))}), "InvalidPage"},
      {"empty id", save("2024-01-01", "2024-01-02", 1, {item("")}), "InvalidPage"},
      {"same id twice", save("2024-01-01", "2024-01-02", 1, {item("a"), item("a")}), "InvalidPage"},
      {"title a number", save("2024-01-01", "2024-01-02", 1, {Json{{"id", "a"}, {"title", 1}, {"event_date", ""}}}), "InvalidPage"},
      {"items null", save("2024-01-01", "2024-01-02", 1, nullptr), "InvalidPage"},
      {"items an object", save("2024-01-01", "2024-01-02", 1, Json::object()), "InvalidPage"},
      {"negative fetch time", save("2024-01-01", "2024-01-03", -1, Json::array()), "InvalidPage"},
      {"body over 2,000,000 bytes",
       save("2024-01-01", "2024-01-02", 1, {Json{{"id", "a"}, {"title", std::string(2'000'000, 't')}, {"event_date", ""}}}),
       "InvalidPage"},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), c.error) << c.name;
  EXPECT_EQ(session.result(window("2024-01-01", "2024-01-03"))["cached"], false);
}

TEST(CalendarWindow, TheTwentyFifthSaveDropsTheOldestOtherWindow) {
  StoreSession session;
  std::vector<Json> saves;
  // Days 01..24, fetched at 10 + day, except days 03 and 04 both at 1.
  for (int day = 1; day <= 24; ++day) {
    char d[11];
    std::snprintf(d, sizeof d, "2024-01-%02d", day);
    saves.push_back(save(d, d, day == 3 || day == 4 ? 1 : 10 + day, Json::array()));
  }
  session.run(saves);
  // The new window is the oldest of all and still stays; of the two oldest
  // others the greater key goes.
  session.result(save("2024-02-01", "2024-02-01", 0, Json::array()));
  EXPECT_EQ(session.result(window("2024-01-04", "2024-01-04"))["cached"], false);
  EXPECT_EQ(session.result(window("2024-01-03", "2024-01-03"))["cached"], true);
  EXPECT_EQ(session.result(window("2024-02-01", "2024-02-01"))["cached"], true);
  // The next save of the oldest fetch time pushes that one out in turn.
  session.result(save("2024-02-02", "2024-02-02", 0, Json::array()));
  EXPECT_EQ(session.result(window("2024-02-01", "2024-02-01"))["cached"], false);
  EXPECT_EQ(session.result(window("2024-01-03", "2024-01-03"))["cached"], true);
  EXPECT_EQ(session.result(window("2024-01-05", "2024-01-05"))["cached"], true);
}

TEST(CalendarCoveringWindow, AnswersTheNewestCachedWindowThatCoversTheRange) {
  StoreSession session;
  session.run({save("2024-01-01", "2024-01-31", 5, {item("month")}), save("2024-01-08", "2024-01-21", 4, {item("fortnight")})});
  auto covering = [&](const char* from, const char* to) {
    return session.result({{"command", "calendar_covering_window"}, {"from", from}, {"to", to}});
  };
  auto month = covering("2024-01-10", "2024-01-20");
  EXPECT_EQ(month["from"], "2024-01-01");
  EXPECT_EQ(month["to"], "2024-01-31");
  EXPECT_EQ(month["items"], Json::array({item("month")}));
  EXPECT_EQ(covering("2024-01-21", "2024-01-21")["items"], Json::array({item("month")}));
  // Not covered: the empty form for the range asked, whatever the history holds.
  scan_events(session, {event("e", "x", "2023-12-31")});
  EXPECT_EQ(covering("2023-12-31", "2024-01-10"),
            (Json{{"owner", kOwner}, {"from", "2023-12-31"}, {"to", "2024-01-10"}, {"fetchedAt", nullptr},
                  {"cached", false}, {"items", Json::array()}}));
  EXPECT_EQ(session.error({{"command", "calendar_covering_window"}, {"from", "2024-01-02"}, {"to", "2024-01-01"}}),
            "InvalidPage");
}

Json availability(const char* from = "2030-01-01", const char* to = "2030-01-02") {
  return {{"command", "availability_calendar"}, {"from", from}, {"to", to}};
}

TEST(AvailabilityCalendar, IncompleteBeforeTheFirstScanThenEveryEventWhateverTheRange) {
  StoreSession session;
  EXPECT_EQ(session.result(availability()), (Json{{"owner", kOwner}, {"from", "2030-01-01"}, {"to", "2030-01-02"},
                                                  {"complete", false}, {"fetchedAt", nullptr}, {"items", Json::array()}}));
  scan_events(session, {event("a", "A", "2024-01-01"), event("b", "B", "2020-01-01")}, 200, 300, 250);
  EXPECT_EQ(session.result(availability()),
            (Json{{"owner", kOwner},
                  {"from", "2030-01-01"},
                  {"to", "2030-01-02"},
                  {"complete", true},
                  {"fetchedAt", 250},
                  {"completedAt", 300},
                  {"source", "complete_event_history"},
                  {"items", {event("a", "A", "2024-01-01"), event("b", "B", "2020-01-01")}}}));
}

TEST(AvailabilityCalendar, TenThousandEventsAreAnsweredAndOneMoreIsRefused) {
  StoreSession session;
  std::vector<Json> events;
  for (int i = 0; i < 10'000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "e%05d", i);
    events.push_back(event(id, "", "2024-01-01"));
  }
  scan_events(session, events);
  EXPECT_EQ(session.result(availability())["items"].size(), 10'000u);
  // The same day holds them all: its window is at the limit, a cached copy
  // of it is answered from the history.
  EXPECT_EQ(session.result(window("2024-01-01", "2024-01-01"))["items"].size(), 10'000u);

  events.push_back(event("e99999", "", "2024-01-01"));
  scan_events(session, events);
  EXPECT_EQ(session.error(availability()), "InvalidPage");
  // Over the window's limit the read fails, but a save that committed
  // answers its stored row, and an older fetch answers the newer row it kept.
  const Json saved = {{"owner", kOwner},  {"from", "2024-01-01"}, {"to", "2024-01-01"},
                      {"fetchedAt", 999}, {"cached", true},       {"items", Json::array({item("c")})}};
  EXPECT_EQ(session.result(save("2024-01-01", "2024-01-01", 999, {item("c")})), saved);
  EXPECT_EQ(session.result(save("2024-01-01", "2024-01-01", 998, {item("d")})), saved);
  EXPECT_EQ(session.error(window("2024-01-01", "2024-01-01")), "InvalidPage");
  EXPECT_EQ(session.result({{"command", "calendar_covering_window"}, {"from", "2024-01-02"}, {"to", "2024-01-02"}})["cached"],
            false);
  EXPECT_EQ(session.error({{"command", "calendar_covering_window"}, {"from", "2024-01-01"}, {"to", "2024-01-01"}}),
            "InvalidPage");
}

TEST(AvailabilityCalendar, MoreThanTwoMillionBytesOfEventsAreRefused) {
  StoreSession session;
  std::vector<Json> events;
  for (int i = 0; i < 70; ++i) events.push_back(event(numbered("e", 100 + i), std::string(2000, 't'), "2024-01-01",
                                                      {{"notes", std::string(29'000, 'n')}}));
  scan_events(session, events);
  EXPECT_EQ(session.error(availability()), "InvalidPage");
}

}  // namespace
}  // namespace ostrel::worker::testing
