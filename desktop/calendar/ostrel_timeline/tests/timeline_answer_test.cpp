// The cleaned timeline: answers of any shape, the day and item rules, the
// caps, and one hostile answer checked whole against its cleaned form.
#include "desktop/calendar/ostrel_timeline/timeline_answer.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace ostrel::ostrel_timeline {
namespace {

using json::Json;

Json day_of(Json fields) {
  fields["date"] = fields.value("date", "2025-03-09");
  Json answer = {{"days", Json::array({fields})}};
  Json cleaned = sanitize_timeline(answer);
  EXPECT_EQ(cleaned["days"].size(), 1u) << fields.dump();
  return cleaned["days"].empty() ? Json() : cleaned["days"][0];
}

TEST(TimelineAnswer, AnyShapeGivesACleanedTimeline) {
  const Json empty = {{"status", "ok"}, {"today", nullptr}, {"end", nullptr}, {"next", nullptr}, {"days", Json::array()}};
  for (const Json& answer : {Json(), Json(3), Json::array({1}), Json("days"), Json::object(),
                             Json{{"days", "x"}, {"status", "broken"}, {"owner", "o"}}}) {
    EXPECT_EQ(sanitize_timeline(answer), empty) << answer.dump();
  }
  Json dated = sanitize_timeline({{"today", "2025-3-9"}, {"end", "2025-03-09"}, {"next", "2025-02-29"}});
  EXPECT_EQ(dated["today"], nullptr);
  EXPECT_EQ(dated["end"], "2025-03-09");
  EXPECT_EQ(dated["next"], nullptr);
}

TEST(TimelineAnswer, KeepsFourteenDaysCountingOnlyDatedOnes) {
  Json days = Json::array({Json{{"story", "no date"}}, Json(5), Json{{"date", "2025-02-30"}}});
  for (int i = 1; i <= 20; ++i) days.push_back({{"date", "2025-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
  Json cleaned = sanitize_timeline({{"days", days}});
  ASSERT_EQ(cleaned["days"].size(), kMaxTimelineDays);
  EXPECT_EQ(cleaned["days"][0]["date"], "2025-03-01");
  EXPECT_EQ(cleaned["days"][13]["date"], "2025-03-14");
}

TEST(TimelineAnswer, DayFieldsFollowTheirRules) {
  Json bare = day_of(Json::object());
  EXPECT_EQ(bare, Json({{"date", "2025-03-09"},
                        {"score", nullptr},
                        {"story", nullptr},
                        {"events", Json::array()},
                        {"visits", Json::array()},
                        {"expenses", Json::array()},
                        {"spending", {{"total", 0.0}, {"income", 0.0}, {"currency", "USD"}}},
                        {"purchases", Json::array()},
                        {"media", Json::array()},
                        {"people", Json::array()},
                        {"photoCount", 0},
                        {"photos", Json::array()}}));
  EXPECT_EQ(json::dump(bare["spending"]), R"({"currency":"USD","income":0.0,"total":0.0})");

  EXPECT_EQ(day_of({{"score", {{"score", 11}, {"highlight", "x"}}}})["score"], nullptr);
  EXPECT_EQ(day_of({{"score", {{"score", -0.5}}}})["score"], nullptr);
  EXPECT_EQ(day_of({{"score", {{"score", "7"}}}})["score"], nullptr);
  EXPECT_EQ(day_of({{"score", 7}})["score"], nullptr);
  Json seven = day_of({{"score", {{"score", 7}}}})["score"];
  EXPECT_EQ(json::dump(seven), R"({"dayType":null,"highlight":null,"lowlight":null,"score":7.0})");
  EXPECT_EQ(day_of({{"score", {{"score", 10}, {"dayType", " busy "}}}})["score"]["dayType"], "busy");

  struct Count {
    Json given;
    std::size_t photos;
    int outcome;
  };
  const Count kCounts[] = {{3, 5, 5}, {50000, 0, kMaxPhotoCount}, {-1, 2, 2}, {2.5, 2, 2}, {"9", 1, 1}, {12, 1, 12}};
  for (const auto& c : kCounts) {
    Json photos = Json::array();
    for (std::size_t i = 0; i < c.photos; ++i) photos.push_back({{"url", "https://p.ostrel.app/" + std::to_string(i)}});
    EXPECT_EQ(day_of({{"photoCount", c.given}, {"photos", photos}})["photoCount"], c.outcome) << c.given.dump();
  }
}

TEST(TimelineAnswer, ListsCountTheirFirstObjectsAndDropRecordsWithoutKeys) {
  Json events = Json::array({"skip", 3, nullptr});
  for (int i = 0; i < 45; ++i) {
    Json e = {{"title", "e" + std::to_string(i)}};
    if (i >= 10) e["id"] = "id-" + std::to_string(i);
    events.push_back(e);
  }
  Json day = day_of({{"events", events}});
  ASSERT_EQ(day["events"].size(), 30u) << "forty objects counted, the first ten without an id";
  EXPECT_EQ(day["events"][0]["id"], "id-10");
  EXPECT_EQ(day["events"][29]["id"], "id-39");

  Json photos = Json::array();
  for (int i = 0; i < 12; ++i) {
    photos.push_back({{"url", i < 8 ? "http://p.ostrel.app/x" : "https://p.ostrel.app/x"}});
  }
  EXPECT_EQ(day_of({{"photos", photos}})["photos"], Json::array());
}

TEST(TimelineAnswer, ItemRules) {
  struct Case {
    const char* name;
    const char* list;
    Json given;
    Json outcome;  // null: dropped
  };
  const Case kCases[] = {
      {"event defaults", "events", {{"id", "e1"}, {"time", "18:45:00"}, {"done", "yes"}},
       {{"id", "e1"}, {"title", "Untitled"}, {"time", "18:45"}, {"endTime", nullptr}, {"location", nullptr},
        {"type", nullptr}, {"emoji", nullptr}, {"done", false}}},
      {"event id of spaces", "events", {{"id", "  "}, {"title", "x"}}, nullptr},
      {"visit address", "visits", {{"id", "v1"}, {"address", std::string(400, 'a')}, {"arrivalTime", "2025-03-09T10:00:00Z"}},
       {{"id", "v1"}, {"place", std::string(300, 'a')}, {"category", nullptr},
        {"arrivalTime", "2025-03-09T10:00:00Z"}, {"departureTime", nullptr}}},
      {"visit place first", "visits", {{"id", "v1"}, {"place", "Home"}, {"address", "1 Road"},
                                       {"departureTime", "2025-03-09T10:00+01:00"}},
       {{"id", "v1"}, {"place", "Home"}, {"category", nullptr}, {"arrivalTime", nullptr}, {"departureTime", nullptr}}},
      {"visit offsets", "visits", {{"id", "v1"}, {"place", "Home"}, {"arrivalTime", "2025-03-09t10:00:00.250-05:30"},
                                   {"departureTime", "2025-03-09T10:00:00+24:00"}},
       {{"id", "v1"}, {"place", "Home"}, {"category", nullptr}, {"arrivalTime", "2025-03-09t10:00:00.250-05:30"},
        {"departureTime", nullptr}}},
      {"visit without place", "visits", {{"id", "v1"}}, nullptr},
      {"visit without id", "visits", {{"place", "Home"}}, nullptr},
      {"expense", "expenses", {{"id", "x1"}, {"amount", -25.5}, {"currency", "eur"}, {"income", true}},
       {{"id", "x1"}, {"merchant", "Expense"}, {"amount", -25.5}, {"currency", "USD"}, {"category", nullptr},
        {"income", true}}},
      {"expense too large", "expenses", {{"id", "x1"}, {"amount", 2e12}},
       {{"id", "x1"}, {"merchant", "Expense"}, {"amount", 0.0}, {"currency", "USD"}, {"category", nullptr},
        {"income", false}}},
      {"expense as text", "expenses", {{"id", "x1"}, {"amount", "12"}, {"merchant", "Caf\xc3\xa9"}},
       {{"id", "x1"}, {"merchant", "Caf\xc3\xa9"}, {"amount", 0.0}, {"currency", "USD"}, {"category", nullptr},
        {"income", false}}},
      {"purchase", "purchases", {{"id", "p1"}, {"imageUrl", "https://i.ostrel.app/a"}},
       {{"id", "p1"}, {"name", "Item"}, {"category", nullptr}, {"imageUrl", "https://i.ostrel.app/a"}}},
      {"media capital TV", "media", {{"id", "m1"}, {"kind", "TV"}, {"season", 10000}, {"episode", 3}},
       {{"id", "m1"}, {"kind", "movie"}, {"title", "Untitled"}, {"watchedAt", nullptr}, {"season", nullptr},
        {"episode", 3}, {"imageUrl", nullptr}}},
      {"media tv", "media", {{"id", "m1"}, {"kind", "tv"}, {"season", 3}, {"episode", -1}, {"watchedAt", "2025-03-09"}},
       {{"id", "m1"}, {"kind", "tv"}, {"title", "Untitled"}, {"watchedAt", nullptr}, {"season", 3},
        {"episode", nullptr}, {"imageUrl", nullptr}}},
      {"media fraction season", "media", {{"id", "m1"}, {"season", 2.0}},
       {{"id", "m1"}, {"kind", "movie"}, {"title", "Untitled"}, {"watchedAt", nullptr}, {"season", nullptr},
        {"episode", nullptr}, {"imageUrl", nullptr}}},
      {"person", "people", {{"id", "p1"}, {"name", "Ann"}, {"role", std::string(30, 'r')}},
       {{"id", "p1"}, {"name", "Ann"}, {"relationship", nullptr}, {"role", std::string(20, 'r')},
        {"interaction", nullptr}}},
      {"person without name", "people", {{"id", "p1"}}, nullptr},
      {"photo", "photos", {{"url", "https://p.ostrel.app/1"}, {"caption", 7}},
       {{"url", "https://p.ostrel.app/1"}, {"caption", nullptr}}},
  };
  for (const auto& c : kCases) {
    Json day = day_of({{c.list, Json::array({c.given})}});
    if (c.outcome.is_null()) {
      EXPECT_EQ(day[c.list], Json::array()) << c.name;
    } else {
      EXPECT_EQ(day[c.list], Json::array({c.outcome})) << c.name;
    }
  }
}

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/desktop/calendar/ostrel_timeline/tests/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// An answer built to slip things past the interface: unknown keys at every
// depth, links of other schemes, controls, oversized texts and numbers of
// the wrong kind; its cleaned form is kept beside it.
TEST(TimelineAnswer, HostileAnswerCleansToItsGoldenForm) {
  auto answer = json::parse_strict(read_file("hostile_timeline.json"));
  ASSERT_TRUE(answer) << answer.error();
  auto expected = json::parse_strict(read_file("hostile_timeline.cleaned.json"));
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(sanitize_timeline(*answer), *expected) << json::dump(sanitize_timeline(*answer));
}

}  // namespace
}  // namespace ostrel::ostrel_timeline
