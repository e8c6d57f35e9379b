#include "desktop/sources/instagram_relationships_sync/batches.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_relationships_sync {
namespace {

using json::Json;
using namespace outcome;

Json person(int n) {
  return Json{{"accountId", std::to_string(100 + n)}, {"username", "user" + std::to_string(n)},
              {"fullName", "Person " + std::to_string(n)}, {"isPrivate", false}, {"isVerified", true},
              {"followerCount", 10}, {"followingCount", 20}};
}

Json people_page(int count, std::uint64_t offset, std::uint64_t total) {
  Json people = Json::array();
  for (int i = 0; i < count; ++i) people.push_back(person(i));
  return Json{{"available", true}, {"total", total}, {"offset", offset}, {"people", people}};
}

Entry followers_scan() {
  Entry e;
  e.kind = "scan";
  e.list = "followers";
  e.generation = 7;
  e.completed_at = "2024-03-01T10:20:30.250Z";
  return e;
}

TEST(RelationshipBatches, PeoplePagesAreSentWholeOrNotAtAll) {
  struct Case {
    const char* name;
    Json page;
    std::optional<bool> final;  // none: nothing to send
  };
  Json lettered = people_page(3, 0, 3);
  lettered["people"][1]["accountId"] = "12a";
  Json fractional = people_page(3, 0, 3);
  fractional["offset"] = 0.5;
  const Case cases[] = {
      {"last page", people_page(3, 0, 3), true},
      {"more to come", people_page(3, 0, 10), false},
      {"more people than the total", people_page(3, 0, 2), std::nullopt},
      {"one id with a letter", lettered, std::nullopt},
      {"fractional offset", fractional, std::nullopt},
      {"no people array", Json{{"total", 1}, {"offset", 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = people_batch("42", std::string("owner.name"), followers_scan(), c.page);
    ASSERT_EQ(body.has_value(), c.final.has_value()) << c.name;
    if (!body) continue;
    EXPECT_EQ((*body)["snapshot"]["final"], *c.final) << c.name;
    EXPECT_EQ((*body)["collectorUsername"], "owner.name");
    EXPECT_EQ((*body)["snapshot"]["generation"], 7);
    EXPECT_EQ((*body)["snapshot"]["previousGeneration"], nullptr);
  }
  Json odd = people_page(1, 0, 1);
  odd["people"][0]["fullName"] = 5;
  odd["people"][0]["followerCount"] = -1;
  odd["people"][0]["followingCount"] = 2.5;
  odd["people"][0]["isPrivate"] = "no";
  auto body = people_batch("42", std::nullopt, followers_scan(), odd);
  ASSERT_TRUE(body);
  const Json& p = (*body)["snapshot"]["people"][0];
  EXPECT_EQ(p["fullName"], "");
  EXPECT_EQ(p["followerCount"], nullptr);
  EXPECT_EQ(p["followingCount"], nullptr);
  EXPECT_EQ(p["isPrivate"], nullptr);
  EXPECT_EQ((*body)["collectorUsername"], nullptr);

  Json long_name = people_page(1, 0, 1);
  long_name["people"][0]["fullName"] = std::string(299, 'a') + "\xc3\xa9\xc3\xa9";
  EXPECT_EQ((*people_batch("42", std::nullopt, followers_scan(), long_name))["snapshot"]["people"][0]["fullName"],
            std::string(299, 'a') + "\xc3\xa9");
}

TEST(RelationshipBatches, ChangeRecordsThatFailTheirChecksAreLeftOutButCounted) {
  auto record = [](const char* change, Json id, Json from, Json to) {
    return Json{{"change", change}, {"accountId", id},     {"username", "ann"}, {"fullName", 7},
                {"fromGeneration", from}, {"toGeneration", to}, {"detectedAt", 1.5}};
  };
  Json page{{"total", 6},
            {"offset", 0},
            {"changes",
             {record("follower_lost", "1", 1, 2), record("follower_left", "2", 1, 2), record("follower_gained", "3a", 1, 2),
              record("following_lost", "4", 0, 2), record("following_gained", "5", 2, 2), record("follower_gained", "6", 1, 2)}}};
  auto batch = changes_batch("42", page);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->count, 6u);
  EXPECT_TRUE(batch->final);
  ASSERT_EQ(batch->body["changes"].size(), 2u);
  EXPECT_EQ(batch->body["changes"][0]["fullName"], nullptr);
  EXPECT_EQ(batch->body["changes"][0]["detectedAt"], "1970-01-01T00:00:01.500Z");
  page["total"] = 7;
  EXPECT_FALSE(changes_batch("42", page)->final);
  EXPECT_FALSE(changes_batch("42", Json{{"total", 1}, {"offset", 0}}));
}

TEST(RelationshipBatches, ProfilePagesNeedTheProfileAndAReadTime) {
  auto page = [](int count) {
    Json p = people_page(count, 0, count);
    p.update(Json{{"accountId", "77"}, {"username", "other"}, {"list", "followers"}, {"checkedAt", 1.5},
                  {"countsCheckedAt", "soon"}, {"complete", "yes"}, {"followerCount", 3}});
    return p;
  };
  auto built = profile_batch(page(2));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->count, 2u);
  EXPECT_EQ(built->body["final"], true);
  EXPECT_EQ(built->body["complete"], false);
  EXPECT_EQ(built->body["countsCheckedAt"], nullptr);
  EXPECT_FALSE(built->body["people"][0].contains("followerCount"));
  EXPECT_TRUE(profile_batch(page(500)));
  EXPECT_FALSE(profile_batch(page(501)));
  for (auto [key, value] : {std::pair<const char*, Json>{"checkedAt", nullptr}, {"list", "Followers"},
                            {"accountId", "x"}, {"username", "a-b"}}) {
    Json broken = page(1);
    broken[key] = value;
    EXPECT_FALSE(profile_batch(broken)) << key;
  }
}

TEST(RelationshipBatches, FailureTextsAreReadIntoWhatTheRunDoes) {
  struct Case {
    const char* text;
    Outcome outcome;
  };
  const Case cases[] = {
      {"Followers sync turned off", Stop{}},
      {"Ostrel account changed", Stop{}},
      {"Ostrel account changed.", Fail{false, "network"}},
      {"Ostrel returned HTTP 400. bad", Fail{true, "rejected"}},
      {"Ostrel returned HTTP 413. too large", Fail{true, "rejected"}},
      {"Ostrel returned HTTP 401. no", Wait{3'600, "reconnect"}},
      {"Ostrel returned HTTP 403. INSUFFICIENT_SCOPE: missing social", Wait{3'600, "reconnect"}},
      {"Ostrel returned HTTP 403. forbidden", Wait{21'600, "unavailable"}},
      {"Ostrel returned HTTP 404. gone", Wait{3'600, "not_deployed"}},
      {"Ostrel returned HTTP 429. slow down", Wait{300, "busy"}},
      {"Ostrel returned HTTP 503", Wait{1'800, "paused"}},
      {"Ostrel returned HTTP 500. oops", Fail{false, "network"}},
      {"Connect this Ostrel permission first", Wait{3'600, "reconnect"}},
      {"Ostrel permission expired or revoked; reconnect", Wait{3'600, "reconnect"}},
      {"Ostrel sign-in expired. Reconnect your account.", Fail{false, "network"}},
      {"Could not refresh Ostrel sign-in", Fail{false, "network"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.outcome) << c.text;

  const std::pair<const char*, std::optional<std::uint16_t>> statuses[] = {
      {"Ostrel returned HTTP 503. Unavailable", 503}, {"Ostrel returned HTTP 503", 503},
      {"Ostrel returned HTTP +404.", 404},             {"Ostrel returned HTTP 65536.", std::nullopt},
      {"Ostrel returned HTTP 503 .", std::nullopt},     {"Ostrel returned HTTP -1.", std::nullopt},
      {"Ostrel returned HTTP +.", std::nullopt},        {"HTTP 503.", std::nullopt},
      {"Ostrel returned HTTP .", std::nullopt},
  };
  for (auto [text, status] : statuses) EXPECT_EQ(http_status(text), status) << text;
}

}  // namespace
}  // namespace ostrel::instagram_relationships_sync
