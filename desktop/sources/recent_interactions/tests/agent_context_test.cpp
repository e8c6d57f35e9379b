#include "desktop/sources/recent_interactions/agent_context.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::recent_interactions {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'777'636'800;

Json rows(int count) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) out.push_back({{"peer", "p" + std::to_string(i)}, {"lastAt", kNow - i}});
  return out;
}

struct BlockCase {
  std::string name;
  std::optional<Json> snapshot;
  std::string source;
  std::string mode;
  Json expected;  // the members checked, beside the ones every block has
};

TEST(SavedSource, SaysWhatWasReadAndHowOld) {
  const BlockCase cases[] = {
      {"off", Json{{"checkedAt", kNow}}, "messages", "off",
       {{"status", "off"},
        {"note", "Access is Off for this app in Ostrel, so it was not read. Activity there is unknown."}}},
      {"mode in other capitals", std::nullopt, "messages", "Read_Only", {{"status", "off"}}},
      {"instagram off", std::nullopt, "instagram", "",
       {{"status", "off"},
        {"note", "Instagram inbox access is off in Ostrel, so Instagram DMs were not read. Activity there is unknown."}}},
      {"nothing saved", std::nullopt, "whatsapp", "read_only", {{"status", "not_read"}}},
      {"placeholder", Json{{"status", "unavailable"}, {"checkedAt", 77}}, "signal", "interact",
       {{"status", "unavailable"}, {"checkedAt", 77}}},
      {"zero time", Json{{"checkedAt", 0}}, "messages", "read_only", {{"status", "unavailable"}}},
      {"fraction", Json{{"checkedAt", 5.5}}, "messages", "read_only", {{"status", "unavailable"}}},
      {"future", Json{{"checkedAt", kNow + 1}}, "messages", "read_only", {{"status", "unavailable"}}},
      {"just read", Json{{"checkedAt", kNow}, {"rows", rows(20)}}, "messages", "read_only",
       {{"status", "saved"}, {"ageSeconds", 0}, {"windowStart", kNow - 2'592'000}, {"partial", false},
        {"sourceSyncedAt", nullptr}}},
      {"more rows than items", Json{{"checkedAt", kNow - 60}, {"rows", rows(25)}, {"coverage", "mine"}}, "whatsapp",
       "interact", {{"status", "saved"}, {"ageSeconds", 60}, {"partial", true}, {"coverage", "mine"}}},
  };
  for (const auto& c : cases) {
    Json block = saved_source(c.snapshot, c.source, c.mode, kNow);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(block[key], value) << c.name << " " << key;
    for (const char* always : {"source", "channel", "timestampUnit", "windowDays", "coverage", "items", "status"}) {
      EXPECT_TRUE(block.contains(always)) << c.name << " " << always;
    }
    if (block["status"] != "saved") {
      EXPECT_TRUE(block["items"].empty()) << c.name;
      EXPECT_FALSE(block.contains("ageSeconds")) << c.name;
    }
    if (c.expected["status"] == "unavailable" && !c.expected.contains("checkedAt")) {
      EXPECT_FALSE(block.contains("checkedAt")) << c.name;
    }
  }
}

TEST(SavedSource, ItemsCarryTheRowsDirection) {
  Json snapshot = {{"checkedAt", kNow},
                   {"rows",
                    {{{"peer", "a"}, {"name", "A"}, {"lastAt", 50}, {"sent", 2}, {"received", 0}},
                     {{"peer", "b"}, {"lastAt", 60}, {"lastInboundAt", 60}},
                     {{"peer", "c"}, {"lastAt", 70}, {"sent", 1}, {"received", 1}}}}};
  Json items = saved_source(snapshot, "messages", "read_only", kNow)["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::dump(items[0]),
            R"({"contactMatch":{"status":"not_selected"},"directionKnown":true,"lastAt":50,"lastInboundAt":null,)"
            R"("lastOutboundAt":50,"received":0,"sent":2,"sourceName":"A","sourcePeer":"a"})");
  EXPECT_EQ(items[1]["sourceName"], nullptr);
  EXPECT_EQ(items[1]["sent"], nullptr);
  EXPECT_EQ(items[1]["lastInboundAt"], 60);
  EXPECT_EQ(items[2]["directionKnown"], false);
  EXPECT_EQ(items[2]["lastOutboundAt"], nullptr);
}

Json item(const std::string& person, Json last_at, const std::string& status = "exact_unique") {
  return {{"lastAt", last_at},
          {"lastInboundAt", last_at},
          {"contactMatch", {{"status", status}, {"personId", person}, {"name", "N " + person}, {"basis", "b"}}}};
}

TEST(PeopleSummary, ListsExactlyMatchedPeopleNewestFirst) {
  Json messages = {{"source", "messages"}, {"channel", "iMessage/SMS"}, {"checkedAt", 9},
                   {"items", {item("p1", 100), item("p2", 300), item("p3", 500, "ambiguous"), item("p4", nullptr)}}};
  Json whatsapp = {{"source", "whatsapp"}, {"channel", "WhatsApp"}, {"checkedAt", 8},
                   {"items", {item("p1", 400), item("p5", 300)}}};
  Json people = people_summary({messages, whatsapp, Json{{"items", "none"}}});
  std::vector<std::string> order;
  for (const auto& p : people) order.push_back(p["personId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "p5", "p4"}));
  EXPECT_EQ(people[0]["lastAt"], 400);
  ASSERT_EQ(people[0]["channels"].size(), 2u);
  EXPECT_EQ(json::dump(people[0]["channels"][1]),
            R"({"basis":"b","channel":"WhatsApp","checkedAt":8,"directionKnown":null,"lastAt":400,"lastInboundAt":400,)"
            R"("lastOutboundAt":null,"source":"whatsapp"})");
  EXPECT_EQ(people[3]["lastAt"], nullptr);

  Json many = {{"source", "telegram"}, {"channel", "Telegram"}, {"items", Json::array()}};
  for (int i = 0; i < 60; ++i) many["items"].push_back(item("q" + std::to_string(100 + i), i < 55 ? 7 : 1));
  Json top = people_summary({many});
  ASSERT_EQ(top.size(), 50u);
  EXPECT_EQ(top[0]["personId"], "q100");
  EXPECT_EQ(top[49]["personId"], "q149");
}

TEST(PickChannels, EachWantedPersonGetsTheNewestExactlyMatchedChannel) {
  const Json messages_reply = {{"matches",
                                {{"phone:+15551234567", {{{"id", "p-1"}, {"name", "Ada"}}}},
                                 {"phone:+15557654321", {{{"id", "p-2"}}}},
                                 {"phone:+15550000000", {{{"id", "p-3"}}, {{"id", "p-4"}}}}}}};
  const Json whatsapp_reply = {{"matches", {{"phone:+15551234567", {{{"id", "p-1"}}}}, {"phone:+15557654321", {{{"id", "p-2"}}}}}}};
  std::vector<ChannelRows> sources = {
      {"messages",
       {{{"peer", "+15551234567"}, {"lastAt", 1000}},
        {{"peer", "+15557654321"}, {"lastAt", 500}},
        {{"peer", "+15550000000"}, {"lastAt", 9000}},
        {{"peer", ""}, {"lastAt", 9000}}},
       messages_reply},
      {"whatsapp",
       {{{"peer", "15551234567@s.whatsapp.net"}, {"lastAt", 1100}}, {{"peer", "+15557654321"}, {"lastAt", 500}}},
       whatsapp_reply},
  };
  auto picks = pick_channels(sources, {"p-1", "p-2", "p-3"});
  EXPECT_EQ(picks, (std::map<std::string, Json>{
                       {"p-1", {{"source", "whatsapp"}, {"peer", "15551234567@s.whatsapp.net"}, {"lastAt", 1100}}},
                       {"p-2", {{"source", "messages"}, {"peer", "+15557654321"}, {"lastAt", 500}}},
                   }));
  EXPECT_TRUE(pick_channels(sources, {}).empty());
}

}  // namespace
}  // namespace ostrel::recent_interactions
