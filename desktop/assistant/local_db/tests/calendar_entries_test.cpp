// The local calendar entries: the layout migration, defaults and full
// replacement, text ordering and ranges, upcoming by instant in this
// computer's zone, and LIKE search.
#include "desktop/assistant/local_db/calendar_entries.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "desktop/assistant/local_db/tests/store_fixture.h"

namespace ostrel::local_db {
namespace {

using json::Json;
using testing::StoreFolder;

CalendarEntry entry(std::string title, std::string start, std::string end = "2099-01-01T00:00:00Z") {
  CalendarEntry e;
  e.title = std::move(title);
  e.start_time = std::move(start);
  e.end_time = std::move(end);
  e.category = "Work";
  return e;
}

std::vector<std::string> titles(const Result<Json>& listed) {
  EXPECT_TRUE(listed) << (listed ? "" : listed.error());
  std::vector<std::string> out;
  if (listed) {
    for (const auto& e : *listed) out.push_back(e["title"]);
  }
  return out;
}

// Sets this computer's zone for the test and puts the earlier one back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(CalendarStart, BringsAnOlderLayoutUpToDateAndKeepsItsRows) {
  StoreFolder s;
  s.start();
  s.sql("DROP TABLE calendar_events;"
        "CREATE TABLE calendar_events (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
        "start_time TEXT NOT NULL, end_time TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'Work', "
        "is_goal INTEGER DEFAULT 0);"
        "INSERT INTO calendar_events (title, start_time, end_time) VALUES ('Old', '2024-01-01', '2024-01-02')");
  ASSERT_TRUE(init_calendar_db(s.db));
  ASSERT_TRUE(init_calendar_db(s.db));
  auto listed = get_calendar_events(s.db);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const Json& old = (*listed)[0];
  EXPECT_EQ(old["description"], nullptr);
  EXPECT_EQ(old["all_day"], false);
  EXPECT_EQ(old["priority"], "medium");
  EXPECT_EQ(old["reminder_minutes"], nullptr);
  // The time columns could not take their default on a filled table: they are filled instead.
  EXPECT_EQ(old["created_at"].get<std::string>().size(), 19u);
  ASSERT_TRUE(update_calendar_event(s.db, 1, entry("Old", "2024-01-01", "2024-01-02")));
}

TEST(CalendarEntries, StoreDefaultsReplaceFullyAndNeverReuseIds) {
  StoreFolder s;
  s.start();
  auto first = entry("Dentist visit", "2024-05-01T10:00");
  first.description = "bring card";
  ASSERT_EQ(add_calendar_event(s.db, first).value(), 1);
  auto listed = get_calendar_events(s.db);
  const Json& e = (*listed)[0];
  EXPECT_EQ(e["description"], "bring card");
  EXPECT_EQ(e["location"], nullptr);
  EXPECT_EQ(e["priority"], "medium");
  EXPECT_EQ(e["all_day"], false);
  EXPECT_EQ(e["is_goal"], false);
  EXPECT_EQ(e["created_at"], e["updated_at"]);

  s.sql("UPDATE calendar_events SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  auto replaced = entry("Dentist visit", "2024-05-01T10:00");
  replaced.reminder_minutes = 15;
  replaced.is_goal = true;
  ASSERT_TRUE(update_calendar_event(s.db, 1, replaced));
  const Json after = (*get_calendar_events(s.db))[0];
  EXPECT_EQ(after["description"], nullptr) << "left out means cleared";
  EXPECT_EQ(after["reminder_minutes"], 15);
  EXPECT_EQ(after["is_goal"], true);
  EXPECT_EQ(after["created_at"], "2020-01-01 00:00:00");
  EXPECT_NE(after["updated_at"], "2020-01-01 00:00:00");
  EXPECT_TRUE(update_calendar_event(s.db, 99, replaced));
  EXPECT_TRUE(delete_calendar_event(s.db, 99));

  ASSERT_EQ(add_calendar_event(s.db, entry("b", "x")).value(), 2);
  ASSERT_TRUE(delete_calendar_event(s.db, 2));
  EXPECT_EQ(add_calendar_event(s.db, entry("c", "x")).value(), 3);
}

TEST(CalendarEntries, ListAndRangeCompareStartsAsText) {
  StoreFolder s;
  s.start();
  for (auto [title, start] : {std::pair{"offset", "2024-05-01T10:00:00+02:00"}, std::pair{"zulu", "2024-05-01T09:30:00Z"},
                              std::pair{"first", "2024-05-01T00:00"}, std::pair{"last", "2024-05-31T09:00"},
                              std::pair{"before", "2024-04-30T23:00"}}) {
    ASSERT_TRUE(add_calendar_event(s.db, entry(title, start)));
  }
  EXPECT_EQ(titles(get_calendar_events(s.db)),
            (std::vector<std::string>{"before", "first", "zulu", "offset", "last"}));
  EXPECT_EQ(titles(get_events_in_range(s.db, "2024-05-01", "2024-05-31")),
            (std::vector<std::string>{"first", "zulu", "offset"}));
}

TEST(CalendarUpcoming, ReadsZonelessStartsInThisComputersZone) {
  StoreFolder s;
  s.start();
  // Five hours after now as UTC wall-clock time, without a zone.
  s.sql("INSERT INTO calendar_events (title, start_time, end_time, category) VALUES "
        "('zoneless', strftime('%Y-%m-%dT%H:%M:%S', 'now', '+5 hours'), 'x', 'Work'),"
        "('soon', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '+1 minute'), 'x', 'Work'),"
        "('started', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 minute'), '2099-01-01', 'Work'),"
        "('offset', strftime('%Y-%m-%dT%H:%M:%S+01:00', 'now', '+3 hours'), 'x', 'Work'),"
        "('today', date('now', 'localtime'), 'x', 'Work'),"
        "('garbage', 'next week', 'x', 'Work')");
  {
    Zone utc("UTC");
    EXPECT_EQ(titles(get_upcoming_events(s.db, -1)), (std::vector<std::string>{"soon", "offset", "zoneless"}));
    EXPECT_EQ(titles(get_upcoming_events(s.db, 1)), std::vector<std::string>{"soon"});
    EXPECT_TRUE(get_upcoming_events(s.db, 0)->empty());
  }
  {
    // Nine hours ahead of UTC: the zoneless start lies four hours back.
    Zone tokyo("Asia/Tokyo");
    EXPECT_EQ(titles(get_upcoming_events(s.db, -1)), (std::vector<std::string>{"soon", "offset"}));
  }
}

TEST(CalendarSearch, MatchesTitleDescriptionOrLocationWithLikeWildcards) {
  StoreFolder s;
  s.start();
  auto dentist = entry("Dentist visit", "1");
  ASSERT_TRUE(add_calendar_event(s.db, dentist));
  auto abc = entry("meeting", "2");
  abc.location = "abc street";
  ASSERT_TRUE(add_calendar_event(s.db, abc));
  struct Case { const char* query; std::vector<std::string> found; };
  const Case cases[] = {
      {"dentist", {"Dentist visit"}},
      {"a_c", {"meeting"}},
      {"%", {"Dentist visit", "meeting"}},
      {"", {"Dentist visit", "meeting"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(search_calendar_events(s.db, c.query)), c.found) << c.query;
}

}  // namespace
}  // namespace ostrel::local_db
