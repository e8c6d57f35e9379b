#include "desktop/sources/interaction_sync/interaction_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::interaction_sync {
namespace {

using json::Json;

Json doc(Json rows, Json version = 2) { return Json{{"schemaVersion", version}, {"rows", std::move(rows)}}; }

Json day(const std::string& d, Json in, Json out) { return Json{{"day", d}, {"firstInAt", in}, {"firstOutAt", out}}; }

Json answer(Json matches, Json links = Json::array()) {
  return Json{{"matches", std::move(matches)}, {"links", {{"items", std::move(links)}}}};
}

TEST(MatchKeys, KeepTheTwoHundredSmallestKeysAndLeaveOutOversizedOnes) {
  Json rows = Json::array();
  for (int i = 0; i < 250; ++i) rows.push_back({{"peer", "+1555010" + std::to_string(1000 + i)}});
  rows.push_back({{"peer", std::string(400, 'a') + "@example.com"}});  // the worker refuses keys over 320 bytes
  rows.push_back({{"peer", "+15550101000"}});                          // a duplicate collapses
  rows.push_back({{"peer", 5}});
  rows.push_back({{"peer", "group@g.us"}});
  auto keys = match_keys(doc(rows), "messages");
  ASSERT_EQ(keys.keys.size(), 200u);
  EXPECT_EQ(keys.keys.front(), "phone:+15550101000");
  EXPECT_EQ(keys.keys.back(), "phone:+15550101199");
  EXPECT_TRUE(keys.instagram_ids.empty());

  // Rows whose key was not asked find no person.
  Json matches = Json::object();
  for (const auto& k : keys.keys) matches[k] = Json::array({{{"id", "p-" + k}}});
  Json all = doc(Json::array({{{"peer", "+15550101249"}, {"days", {day("2026-05-01", 100, nullptr)}}},
                              {{"peer", "+15550101000"}, {"days", {day("2026-05-01", 100, nullptr)}}}}));
  auto records = matched_rows(all, "messages", answer(matches));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["personId"], "p-phone:+15550101000");
}

TEST(MatchKeys, InstagramLooksAtTheFirstTwoHundredRowsOnly) {
  Json rows = Json::array();
  for (int i = 0; i < 200; ++i) rows.push_back({{"peer", "x" + std::to_string(i)}, {"name", "bad"}});
  rows.push_back({{"peer", "42"}, {"name", "late"}});
  EXPECT_TRUE(match_keys(doc(rows), "instagram").keys.empty());

  Json some = Json::array({{{"peer", "7"}, {"name", "Some.User_1"}},
                           {{"peer", "7"}, {"name", "second"}},
                           {{"peer", "8"}, {"name", "with space"}},
                           {{"peer", "9"}, {"name", "with-hyphen"}},
                           {{"peer", "10"}, {"name", "änne"}},
                           {{"peer", "11"}, {"name", std::string(31, 'a')}},
                           {{"name", "noid"}}});
  auto keys = match_keys(doc(some), "instagram");
  EXPECT_EQ(keys.keys, std::vector<std::string>{"some.user_1"});
  EXPECT_EQ(keys.instagram_ids, std::vector<std::string>{"7"});
}

struct PersonCase {
  std::string name;
  std::string source;
  Json row;
  Json answer;
  std::optional<std::string> person;
};

TEST(PersonFor, TiesARowOnlyToExactlyOneCandidate) {
  const Json one = {{"phone:+15550100000", {{{"id", "p1"}}}}};
  const Json two = {{"phone:+15550100000", {{{"id", "p1"}}, {{"id", "p2"}}}}};
  const Json empty_id = {{"phone:+15550100000", {{{"id", ""}}}}};
  const Json username = {{"jane.doe", {{{"id", "p9"}}}}};
  const PersonCase cases[] = {
      {"one candidate", "messages", {{"peer", "+1 555 010 0000"}}, answer(one), "p1"},
      {"two candidates", "messages", {{"peer", "+15550100000"}}, answer(two), std::nullopt},
      {"empty id", "messages", {{"peer", "+15550100000"}}, answer(empty_id), std::nullopt},
      {"no key", "whatsapp", {{"peer", "x@g.us"}}, answer(one), std::nullopt},
      {"instagram username", "instagram", {{"peer", "55"}, {"name", "Jane.Doe"}}, answer(username), "p9"},
      {"instagram available link wins", "instagram", {{"peer", "55"}, {"name", "Jane.Doe"}},
       answer(username, {{{"instagramId", "55"}, {"available", true}, {"personId", "p7"}}}), "p7"},
      {"instagram unavailable link ends it", "instagram", {{"peer", "55"}, {"name", "Jane.Doe"}},
       answer(username, {{{"instagramId", "55"}, {"available", false}, {"personId", "p7"}}}), std::nullopt},
      {"instagram link for another id", "instagram", {{"peer", "55"}, {"name", "Jane.Doe"}},
       answer(username, {{{"instagramId", "56"}, {"available", true}, {"personId", "p7"}}}), "p9"},
      {"instagram non-numeric peer", "instagram", {{"peer", "jane"}, {"name", "Jane.Doe"}}, answer(username),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string* got = person_for(c.row, c.source, c.answer);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.person) << c.name;
  }
}

TEST(MatchedRows, OneRecordPerPersonDirectionAndDayWithTheEarliestTime) {
  const Json ans = answer({{"phone:+15550100000", {{{"id", "p1"}}}},
                           {"email:ann@example.com", {{{"id", "p1"}}}},
                           {"phone:+15550100001", {{{"id", "p0"}}}}});
  Json rows = Json::array(
      {{{"peer", "+15550100000"},
        {"days", {day("2026-05-02", 1'777'700'050, 1'777'700'100), day("2026-05-01", nullptr, nullptr)}}},
       {{"peer", "ann@example.com"}, {"days", {day("2026-05-02", 1'777'700'000, nullptr), {{"day", 5}}}}},
       {{"peer", "+15550100001"}, {"days", {day("2026-05-03", -86'400, 9.5)}}},
       {{"peer", "+19990000000"}, {"days", {day("2026-05-02", 1, 1)}}}});
  auto records = matched_rows(doc(rows), "messages", ans);
  std::vector<std::string> got;
  for (const auto& r : records) got.push_back(json::dump(r));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"day":"2026-05-03","direction":"in","occurredAt":"1969-12-31T00:00:00Z","personId":"p0","source":"imessage"})",
                     R"({"day":"2026-05-02","direction":"in","occurredAt":"2026-05-02T05:33:20Z","personId":"p1","source":"imessage"})",
                     R"({"day":"2026-05-02","direction":"out","occurredAt":"2026-05-02T05:35:00Z","personId":"p1","source":"imessage"})",
                 }));
}

TEST(MatchedRows, RefuseDocumentsOfAnotherVersionOrSource) {
  const Json ans = answer({{"phone:+15550100000", {{{"id", "p1"}}}}});
  const Json rows = Json::array({{{"peer", "+15550100000"}, {"days", {day("d", 5, nullptr)}}}});
  EXPECT_EQ(matched_rows(doc(rows), "messages", ans).size(), 1u);
  EXPECT_TRUE(matched_rows(doc(rows, 1), "messages", ans).empty());
  EXPECT_TRUE(matched_rows(doc(rows, 2.0), "messages", ans).empty());
  EXPECT_TRUE(matched_rows(Json{{"rows", rows}}, "messages", ans).empty());
  Json named = doc(rows);
  named["source"] = "whatsapp";
  EXPECT_TRUE(matched_rows(named, "messages", ans).empty());
  named["source"] = 7;  // not a string: accepted
  EXPECT_EQ(matched_rows(named, "messages", ans).size(), 1u);
  EXPECT_TRUE(matched_rows(doc(rows), "signal", ans).empty());
  const Json huge = Json::array({{{"peer", "+15550100000"},
                                   {"days", {day("a", std::int64_t{9'000'000'000'000'000'000}, 5)}}}});
  auto records = matched_rows(doc(huge), "whatsapp", ans);
  ASSERT_EQ(records.size(), 1u);  // only the time beyond the calendar is dropped
  EXPECT_EQ(records[0]["direction"], "out");
  EXPECT_EQ(records[0]["source"], "whatsapp");
}

TEST(Wire, SendsExactlyTheFiveMembers) {
  Json queued = {{"id", "q1"}, {"personId", "p"}, {"source", "imessage"}, {"direction", "in"},
                 {"occurredAt", "2026-05-01T00:00:00Z"}, {"attempts", 3}};
  EXPECT_EQ(json::dump(wire(queued)),
            R"({"day":null,"direction":"in","occurredAt":"2026-05-01T00:00:00Z","personId":"p","source":"imessage"})");
}

TEST(QueueIds, PickIdsAndUnknownPersons) {
  const std::vector<Json> items = {{{"id", "a"}, {"personId", "p1"}},
                                   {{"id", 5}, {"personId", "p2"}},
                                   {{"id", "c"}, {"personId", "p2"}},
                                   {{"id", "d"}}};
  EXPECT_EQ(queue_ids(items), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(unknown_person_ids(items, {"p1"}), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(unknown_person_ids(items, {}), (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
}  // namespace ostrel::interaction_sync
