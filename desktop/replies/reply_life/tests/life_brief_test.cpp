#include <gtest/gtest.h>

#include "desktop/replies/reply_life/life_brief.h"

namespace ostrel::reply_life {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'797'580'800;

std::tm local_now() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 8;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_wday = 2;
  return t;
}

Json snapshot(Json context, Json fetched = kNow - 5'000, std::string owner = "sub-1") {
  return Json{{"owner", owner}, {"fetchedAt", fetched}, {"context", std::move(context)}};
}

Json event(std::string title, std::string date = "2026-12-08", Json time = nullptr, Json where = nullptr) {
  return Json{{"date", date}, {"title", title}, {"time", time}, {"location", where}};
}

TEST(LifeBrief, WritesThePlaceAndTodaysPlans) {
  Json context{{"location", {{"city", "Lisbon"}, {"country", "Portugal"}}},
               {"upcoming_events", Json::array({event("Dinner at the Riverside with friends", "2026-12-08", "19:30",
                                                      "Cais do Sodré"),
                                                event("Yoga", "2026-12-08"), event("Tomorrow thing", "2026-12-09")})}};
  auto brief = reply_life::brief(snapshot(context), "sub-1", kNow, local_now());
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->text,
            "Local time now: Tuesday 8 December 2026, 09:05\n"
            "Where the user is: Lisbon, Portugal\n"
            "Today's plans (the user's own Ostrel calendar):\n"
            "- (all day) Yoga\n"
            "- 19:30 Dinner at the Riverside with friends, at Cais do Sodré\n"
            "Saved 1 hours ago.");
  EXPECT_EQ(brief->terms, (std::vector<std::string>{"lisbon", "portugal", "riverside", "friends", "cais", "sodré",
                                                    "yoga"}));
  EXPECT_TRUE(mentions("see you at the RIVERSIDE!", brief->terms));
  EXPECT_FALSE(mentions("riversides", brief->terms));
  EXPECT_FALSE(mentions("", brief->terms));
}

TEST(LifeBrief, RefusesForeignStaleAndUnusableSnapshots) {
  Json place{{"location", "Porto"}};
  struct Case {
    const char* name;
    Json snapshot;
    bool brief;
  };
  const Case cases[] = {
      {"another owner", snapshot(place, kNow, "sub-2"), false},
      {"exactly 72 hours old", snapshot(place, kNow - 259'200), true},
      {"one second older", snapshot(place, kNow - 259'201), false},
      {"300 s ahead", snapshot(place, kNow + 300), true},
      {"301 s ahead", snapshot(place, kNow + 301), false},
      {"float time", snapshot(place, 1.0 * kNow), false},
      {"no place and no event today", snapshot(Json{{"location", {{"city", " "}}}}), false},
      {"snapshot null", Json(nullptr), false},
  };
  for (const auto& c : cases) EXPECT_EQ(brief(c.snapshot, "sub-1", kNow, local_now()).has_value(), c.brief) << c.name;

  auto ahead = brief(snapshot(place, kNow + 300), "sub-1", kNow, local_now());
  EXPECT_TRUE(ahead->text.ends_with("Today's plans: none saved in Ostrel\nSaved 0 hours ago."));
  auto country = brief(snapshot(Json{{"location", {{"city", " "}, {"country", "Portugal"}}}}), "sub-1", kNow,
                       local_now());
  EXPECT_NE(country->text.find("Where the user is: Portugal\n"), std::string::npos);
}

TEST(LifeBrief, KeepsEightEventsAndTheTermsOfAll) {
  Json events = Json::array();
  for (int i = 0; i < 10; ++i) {
    events.push_back(event("Session" + std::string(1, static_cast<char>('a' + i)), "2026-12-08",
                           i == 9 ? Json(nullptr) : Json(std::to_string(10 + i) + ":00")));
  }
  events.push_back(event("Tabbed\ttitle"));
  events.push_back(event(std::string(90, 'T')));
  events.push_back(Json{{"date", "2026-12-08T10:00"}, {"title", "Not today"}});
  auto brief = reply_life::brief(snapshot(Json{{"upcoming_events", events}}), "sub-1", kNow, local_now());
  ASSERT_TRUE(brief);
  EXPECT_NE(brief->text.find("- (all day) Sessionj\n- (all day) " + std::string(80, 'T') + "\n- 10:00 Sessiona"),
            std::string::npos);
  EXPECT_EQ(brief->text.find("Sessiong"), std::string::npos);
  EXPECT_EQ(brief->text.find("Tabbed"), std::string::npos);
  EXPECT_EQ(brief->text.find("Not today"), std::string::npos);
  EXPECT_NE(std::find(brief->terms.begin(), brief->terms.end(), "sessioni"), brief->terms.end());
}

TEST(LifeBrief, TermsSkipShortAndStopWords) {
  std::vector<std::string> terms;
  add_terms(terms, "Dinner at the Riverside with friends");
  add_terms(terms, "riverside again");
  EXPECT_EQ(terms, (std::vector<std::string>{"riverside", "friends", "again"}));
  EXPECT_EQ(field(Json("  x\u0001 ")), std::nullopt);
  EXPECT_EQ(field(Json(3)), std::nullopt);
  EXPECT_EQ(field(Json(" ok ")), "ok");
}

}  // namespace
}  // namespace ostrel::reply_life
